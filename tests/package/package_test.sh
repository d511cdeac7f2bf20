#!/bin/sh
# The Debian package: built by CPack, its contents against the install layout, its
# maintainer scripts without systemd, an installation into a throwaway root with dpkg, and
# (LV_PACKAGE_SYSTEM_TEST=1, CI) a real installation on this machine.
# Usage: package_test.sh build|contents|maintainer_scripts|dpkg_root|system BUILD_DIR SOURCE_DIR
set -eu
mode="$1"
B="$2"
S="$3"
PKG_DIR="$B/package"
SKIP=77

fail() { echo "FAIL: $*" >&2; exit 1; }
deb() {
  set -- "$PKG_DIR"/lumivane_*.deb
  [ -f "$1" ] || fail "no package in $PKG_DIR (package_build runs first)"
  printf '%s\n' "$1"
}
scratch="$(mktemp -d /tmp/lvpkg-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

# The package's paths, one per line, as "/path" (folders without a trailing slash).
package_paths() {
  dpkg-deb -c "$1" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); sub(/ -> .*/, ""); print }' |
    sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' | sort -u
}
tree_paths() { (cd "$1" && find . -mindepth 1 | sed 's|^\.||' | sort -u); }

# Everything a user installs that is ours: what the package or the programs put down.
assert_nothing_of_ours_under() {
  root="$1"
  for p in /Applications/Lumivane.app "/Applications/Lumivane Updater.app" /Applications/LumivaneUninstall.app \
           /Library/PrivilegedHelperTools/com.lv.uk.VaneHelper /Library/LaunchDaemons/com.lv.uk.VaneHelper.plist \
           /lib/systemd/system/com.lv.uk.VaneHelper.socket /lib/systemd/system/com.lv.uk.VaneHelper.service \
           /etc/systemd/system/sockets.target.wants/com.lv.uk.VaneHelper.socket \
           /usr/share/applications/lumivane.desktop /usr/lib/lumivane /usr/bin/defaults /usr/sbin/system_profiler \
           /Library/Preferences/com.lumivane.admin.plist /Library/Preferences/com.lv.keys.json \
           "/Users/Shared/Library/Application Support/Tessarine/LumivaneConfig.plist" \
           /System/Library/CoreServices/SystemVersion.plist /var/run/com.lv.uk.VaneHelper.sock \
           /var/root/Library/Caches/com.lv.uk.VaneHelper; do
    if [ -e "$root$p" ] || [ -L "$root$p" ]; then fail "left behind: $p"; fi
  done
  left="$(find "$root/tmp" -maxdepth 1 -name 'lumivane-*' 2>/dev/null || true)"
  [ -z "$left" ] || fail "left behind: $left"
}

# Starts the installed agent headless under ROOT once, until it has shown its window.
run_agent_once() {
  root="$1"
  exe="$root/Applications/Lumivane.app/Contents/MacOS/Lumivane"
  [ -x "$exe" ] || fail "no agent at $exe"
  if [ "$root" = "" ]; then set -- --headless; else set -- --headless --root "$root"; fi
  LUMIVANE_CONSOLE_USER=root "$exe" "$@" >"$scratch/agent.jsonl" 2>"$scratch/agent.log" </dev/null &
  pid=$!
  i=0
  while [ $i -lt 300 ] && ! grep -q '"event":"menu"' "$scratch/agent.jsonl" 2>/dev/null; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  grep -q '"event":"menu"' "$scratch/agent.jsonl" || { cat "$scratch/agent.log" >&2; fail "the installed agent did not start"; }
}

case "$mode" in
  build)
    rm -rf "$PKG_DIR"
    (cd "$B" && cpack -G DEB --config CPackConfig.cmake) >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail cpack; }
    deb >/dev/null
    ;;

  contents)
    d="$(deb)"
    # The package holds exactly what `cmake --install` lays out (the machine set-up step aside).
    cmake --install "$B" --prefix "$scratch/stage" --component Unspecified >/dev/null
    package_paths "$d" >"$scratch/package.list"
    tree_paths "$scratch/stage" >"$scratch/install.list"
    diff -u "$scratch/install.list" "$scratch/package.list" || fail "package and install layout differ"
    for p in /Applications/Lumivane.app/Contents/MacOS/Lumivane \
             /Applications/Lumivane.app/Contents/Library/LaunchServices/com.lv.uk.VaneHelper \
             /Applications/LumivaneUninstall.app/Contents/MacOS/LumivaneUninstall \
             /Applications/LumivaneUninstall.app/Contents/Resources/uninstall.sh \
             /Library/PrivilegedHelperTools/com.lv.uk.VaneHelper /Library/LaunchDaemons/com.lv.uk.VaneHelper.plist \
             /lib/systemd/system/com.lv.uk.VaneHelper.socket /lib/systemd/system/com.lv.uk.VaneHelper.service \
             /usr/share/applications/lumivane.desktop /usr/bin/defaults /usr/sbin/system_profiler \
             "/Users/Shared/Library/Application Support/Tessarine/LumivaneConfig.plist"; do
      grep -qxF "$p" "$scratch/package.list" || fail "missing from the package: $p"
    done
    # Built on this machine, the operating system's description is not shipped.
    ! grep -q SystemVersion.plist "$scratch/package.list" || fail "SystemVersion.plist is in the package"
    [ "$(dpkg-deb -f "$d" Package)" = lumivane ] || fail "package name"
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$B/CMakeCache.txt")"
    [ "$(dpkg-deb -f "$d" Version)" = "$version" ] || fail "version is not the project's $version"
    dpkg-deb -I "$d" | grep -q 'postinst' || fail "no postinst"
    ;;

  maintainer_scripts)
    d="$(deb)"
    dpkg-deb -e "$d" "$scratch/control"
    for s in postinst prerm postrm; do [ -x "$scratch/control/$s" ] || fail "$s is not executable"; done
    # No systemd here (or another root): systemctl must not be asked, the socket is enabled
    # for the next boot by its link, and nothing fails.
    mkdir -p "$scratch/bin" "$scratch/root/etc"
    printf '#!/bin/sh\necho "$*" >> %s/systemctl.calls\nexit 1\n' "$scratch" >"$scratch/bin/systemctl"
    chmod +x "$scratch/bin/systemctl"
    printf 'NAME="Debian GNU/Linux"\nVERSION_ID="12"\n' >"$scratch/root/etc/os-release"
    dpkg-deb -x "$d" "$scratch/root"
    run() { PATH="$scratch/bin:$PATH" DPKG_ROOT="$scratch/root" DPKG_MAINTSCRIPT_PACKAGE=lumivane sh "$scratch/control/$1" "$2"; }
    run postinst configure || fail "postinst configure"
    link="$scratch/root/etc/systemd/system/sockets.target.wants/com.lv.uk.VaneHelper.socket"
    [ "$(readlink "$link")" = /lib/systemd/system/com.lv.uk.VaneHelper.socket ] || fail "socket not enabled"
    grep -q '<string>12</string>' "$scratch/root/System/Library/CoreServices/SystemVersion.plist" || fail "SystemVersion.plist"
    run postinst configure || fail "postinst configure, again"
    run prerm remove || fail "prerm remove"
    [ ! -e "$link" ] && [ ! -L "$link" ] || fail "socket still enabled after prerm"
    run postrm remove || fail "postrm remove"
    [ ! -e "$scratch/root/System/Library/CoreServices/SystemVersion.plist" ] || fail "SystemVersion.plist after remove"
    # A purge takes what the programs wrote, with the uninstaller's own script.
    mkdir -p "$scratch/root/Library/Preferences"
    echo x >"$scratch/root/Library/Preferences/com.lumivane.admin.plist"
    echo x >"$scratch/root/Library/Preferences/com.lv.keys.json"
    run postrm purge || fail "postrm purge"
    [ ! -e "$scratch/root/Library/Preferences/com.lumivane.admin.plist" ] || fail "admin configuration after purge"
    [ ! -e "$scratch/systemctl.calls" ] || fail "systemctl was called: $(cat "$scratch/systemctl.calls")"
    ;;

  dpkg_root)
    d="$(deb)"
    R="$scratch/root"
    # The machine as it was: dpkg's records and the user who runs the agent.
    mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates" "$R/var/lib/dpkg/triggers" "$R/etc" "$R/tmp" \
      "$R/Users/root"
    : >"$R/var/lib/dpkg/status"
    : >"$R/var/lib/dpkg/available"
    cp /etc/os-release "$R/etc/os-release" 2>/dev/null || true
    tree_paths "$R" >"$scratch/before.list"
    force="--force-script-chrootless --force-depends"
    [ "$(id -u)" = 0 ] || force="$force --force-not-root"
    dpkg --root="$R" $force -i "$d" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
    [ -x "$R/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper" ] || fail "helper not installed"
    [ -L "$R/etc/systemd/system/sockets.target.wants/com.lv.uk.VaneHelper.socket" ] || fail "socket not enabled"
    run_agent_once "$R"
    dpkg --root="$R" $force -r lumivane >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -r"; }
    sh "$S/resources/uninstall.sh" --root "$R" --remove-user-logs >"$scratch/uninstall.log" || { cat "$scratch/uninstall.log"; fail "uninstall.sh"; }
    assert_nothing_of_ours_under "$R"
    # Nothing at all is left but dpkg's own records and folders the root had.
    tree_paths "$R" | grep -v '^/var/lib/dpkg' >"$scratch/after.list" || true
    grep -v '^/var/lib/dpkg' "$scratch/before.list" >"$scratch/before-nodpkg.list" || true
    extra="$(comm -13 "$scratch/before-nodpkg.list" "$scratch/after.list" | while IFS= read -r p; do
      [ -d "$R$p" ] && [ -z "$(ls -A "$R$p")" ] && continue; echo "$p"; done)"
    [ -z "$extra" ] || fail "left behind: $extra"
    ;;

  system)
    [ "${LV_PACKAGE_SYSTEM_TEST:-0}" = 1 ] || { echo "real installation not asked for (LV_PACKAGE_SYSTEM_TEST=1)"; exit $SKIP; }
    [ "$(id -u)" = 0 ] || { echo "needs root"; exit $SKIP; }
    d="$(deb)"
    if dpkg-query -W lumivane >/dev/null 2>&1; then fail "lumivane is already installed on this machine"; fi
    dpkg -i "$d" || apt-get install -y -q -f || fail "dpkg -i"
    run_agent_once ""
    dpkg -r lumivane || fail "dpkg -r"
    sh "$S/resources/uninstall.sh" --remove-user-logs || fail "uninstall.sh"
    assert_nothing_of_ours_under ""
    ;;

  *) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
