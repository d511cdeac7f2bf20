#!/bin/sh
# Removes Lumivane from this machine: the running agents, the helper and its units, the
# apps, the package, the configuration and caches the programs wrote. Users' own logs stay
# unless --remove-user-logs is given. Says what it removed; running it again is harmless.
#
# LumivaneUninstall runs this as root after checking its digest (sh -s, script on stdin).
# Usage: uninstall.sh [--root DIR] [--remove-user-logs]
#   --root DIR  the machine's "/" is DIR (an installation into another root, tests);
#               nothing outside DIR is touched and no service of this machine is asked.
set -u

R=""
remove_user_logs=0
while [ $# -gt 0 ]; do
  case "$1" in
    --root) [ $# -ge 2 ] || { echo "--root needs a folder" >&2; exit 2; }; R="$2"; shift 2 ;;
    --remove-user-logs) remove_user_logs=1; shift ;;
    *) echo "Unknown option: $1" >&2; exit 2 ;;
  esac
done
# Inside the package's own maintainer scripts dpkg names the root.
[ -z "$R" ] && [ -n "${DPKG_ROOT:-}" ] && R="$DPKG_ROOT"
R="${R%/}"
if [ -n "$R" ] && [ ! -d "$R" ]; then
  echo "No such root: $R" >&2
  exit 2
fi

LABEL=com.lv.uk.VaneHelper
PACKAGE=lumivane
failed=0

say() { printf '%s\n' "$*"; }

# Removes one path (a link itself, never what it points to) and says so.
remove() {
  if [ -e "$R$1" ] || [ -L "$R$1" ]; then
    if rm -rf -- "$R$1"; then say "Removed $1"; else say "Could not remove $1"; failed=1; fi
  fi
}

# Runs a command as the user who owns $1 (not following a link there): what a user can
# change is removed with that user's rights only, so a link swapped in on the way can make
# the command reach nothing the user could not reach already. Root's own stays root's.
as_owner_of() {
  owner=$(stat -c %u -- "$1" 2>/dev/null) || return 1
  group=$(stat -c %g -- "$1" 2>/dev/null) || return 1
  shift
  if [ "$owner" = 0 ] && [ "$(id -u)" = 0 ]; then "$@"; return; fi
  if [ "$owner" = "$(id -u)" ]; then "$@"; return; fi
  setpriv --reuid="$owner" --regid="$group" --clear-groups -- "$@"
}

# Removes one path below a user's folder ($1, the folder as the system names it) as that
# folder's owner, and says so.
remove_as_user() {
  if [ -e "$R$2" ] || [ -L "$R$2" ]; then
    if as_owner_of "$R$1" rm -rf -- "$R$2"; then say "Removed $2"; else say "Could not remove $2"; failed=1; fi
  fi
}

# Removes folders that are left empty, innermost first.
prune() {
  for d in "$@"; do
    [ -d "$R$d" ] && [ ! -L "$R$d" ] && rmdir -- "$R$d" 2>/dev/null && say "Removed empty folder $d"
  done
  return 0
}

on_this_machine() { [ -z "$R" ]; }
systemd_running() { on_this_machine && [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; }

# 1. The agents and the updater end first, so nothing rewrites what is removed below.
for bundle in "Lumivane.app" "Lumivane Updater.app"; do
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$R/Applications/$bundle/*" -printf '%h\n' 2>/dev/null |
    while IFS= read -r proc; do
      kill "${proc#/proc/}" 2>/dev/null && say "Stopped $bundle (process ${proc#/proc/})"
    done
done

# 2. The helper: stopped and disabled before its files go.
if systemd_running; then
  systemctl stop "$LABEL.socket" "$LABEL.service" >/dev/null 2>&1 && say "Stopped $LABEL"
  systemctl disable "$LABEL.socket" >/dev/null 2>&1 && say "Disabled $LABEL.socket"
fi
remove "/etc/systemd/system/sockets.target.wants/$LABEL.socket"

# 3. The package, when dpkg installed it (not from inside its own removal).
if on_this_machine && [ -z "${DPKG_MAINTSCRIPT_PACKAGE:-}" ] && command -v dpkg-query >/dev/null 2>&1 &&
   dpkg-query -W -f='${db:Status-Status}' "$PACKAGE" 2>/dev/null | grep -qv '^not-installed$'; then
  if dpkg --purge "$PACKAGE" >/dev/null; then say "Removed the package $PACKAGE"; else
    say "Could not remove the package $PACKAGE"; failed=1
  fi
fi

# 4. What the package or an installation from the build tree lays down.
remove "/Applications/Lumivane.app"
remove "/Applications/Lumivane Updater.app"
remove "/Applications/LumivaneUninstall.app"
remove "/Library/PrivilegedHelperTools/$LABEL"
remove "/Library/LaunchDaemons/$LABEL.plist"
for units in /etc/systemd/system /lib/systemd/system /usr/lib/systemd/system; do
  remove "$units/$LABEL.socket"
  remove "$units/$LABEL.service"
done
remove "/usr/share/applications/lumivane.desktop"
remove "/usr/lib/lumivane"
remove "/System/Library/CoreServices/SystemVersion.plist"
# The stand-ins for the Mac tools, only where they are ours.
for tool in /usr/bin/defaults /usr/sbin/system_profiler /usr/bin/hdiutil /usr/sbin/installer \
            /usr/bin/pkgbuild /usr/bin/productsign; do
  [ -f "$R$tool" ] && grep -qa 'lumivane-standin' "$R$tool" 2>/dev/null && remove "$tool"
done

# 5. What the helper and the agents wrote.
remove "/var/run/$LABEL.sock"
remove "/run/$LABEL.sock"
remove "/Library/Preferences/com.lumivane.admin.plist"
remove "/Library/Preferences/com.tessarine.lumivane.plist"
remove "/Library/Preferences/com.lv.keys.json"
remove "/Users/Shared/Library/Application Support/Tessarine/LumivaneConfig.plist"
# The helper's download folder, and the agents' temporary folders (status files, request
# sockets).
remove "/var/root/Library/Caches/com.lv.uk.VaneHelper"
for tmp in "$R"/tmp/lumivane-* "$R"/run/user/*/lumivane; do
  [ -e "$tmp" ] || [ -L "$tmp" ] || continue
  # Each as its owner: the folder (or whatever stands at its name) is that user's.
  remove_as_user "${tmp#"$R"}" "${tmp#"$R"}"
done

# 6. Each user's own settings, and their logs when asked. Nothing is followed through a
# link a user may have planted.
user_homes() {
  if on_this_machine; then
    getent passwd 2>/dev/null | cut -d: -f6 | sort -u
  else
    for h in "$R"/Users/*; do [ -d "$h" ] && [ "${h##*/}" != Shared ] && printf '%s\n' "${h#"$R"}"; done
  fi
}
# Everything below a home is removed as the home's owner: the checks for links below are
# only to say less, the owner's rights are what keeps a swapped link from reaching
# anything else.
prune_as_user() {
  home=$1
  shift
  for d in "$@"; do
    [ -d "$R$d" ] && [ ! -L "$R$d" ] && as_owner_of "$R$home" rmdir -- "$R$d" 2>/dev/null && say "Removed empty folder $d"
  done
  return 0
}
while IFS= read -r home; do
  case "$home" in /|"") continue ;; esac
  [ -d "$R$home" ] && [ ! -L "$R$home" ] || continue
  [ -L "$R$home/Library" ] && continue
  if [ ! -L "$R$home/Library/Preferences" ]; then
    remove_as_user "$home" "$home/Library/Preferences/com.lumivane.user.plist"
    remove_as_user "$home" "$home/Library/Preferences/com.tessarine.lumivane.plist"
  fi
  if [ "$remove_user_logs" = 1 ] && [ ! -L "$R$home/Library/Logs" ]; then
    remove_as_user "$home" "$home/Library/Logs/Lumivane"
    remove_as_user "$home" "$home/Library/Logs/Tessarine"
  fi
  prune_as_user "$home" "$home/Library/Preferences" "$home/Library/Logs" "$home/Library"
done <<HOMES
$(user_homes)
HOMES

# The Mac folders exist only for Lumivane on this machine; system folders stay.
prune /Applications /Library/PrivilegedHelperTools /Library/LaunchDaemons /Library/Preferences /Library \
  /System/Library/CoreServices /System/Library /System \
  "/Users/Shared/Library/Application Support/Tessarine" "/Users/Shared/Library/Application Support" \
  /Users/Shared/Library /Users/Shared /Users /var/root/Library/Caches /var/root/Library /var/root
on_this_machine || prune /etc/systemd/system/sockets.target.wants /etc/systemd/system /etc/systemd /etc \
  /var/run /var

if systemd_running; then systemctl daemon-reload >/dev/null 2>&1 || true; fi
if on_this_machine && command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q /usr/share/applications 2>/dev/null || true
fi

if [ "$failed" = 0 ]; then
  say "Lumivane has been removed."
  exit 0
fi
say "Some Lumivane components could not be removed."
exit 1
