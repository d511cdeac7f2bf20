/* Linked into every stand-in the package lays down: the uninstall script removes a Mac
   tool's path only when the file there carries this mark, so it never takes a tool that
   is not ours. */
__attribute__((used)) static const char lumivane_standin_mark[] = "lumivane-standin";
