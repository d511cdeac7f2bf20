#!/bin/sh
# Writes <root>/System/Library/CoreServices/SystemVersion.plist from the machine's
# /etc/os-release, so the agent reports the operating system the way it does on a Mac.
# Usage: write-system-version.sh [ROOT] [OS_RELEASE_FILE]
set -eu
root="${1:-/}"
release="${2:-/etc/os-release}"
[ -r "$release" ] || release=/usr/lib/os-release
value() {
  # The value of KEY= in os-release, unquoted.
  sed -n "s/^$1=//p" "$release" 2>/dev/null | head -n 1 | sed -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'\$/\1/"
}
xml() { printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
name="$(value NAME)"
version="$(value VERSION_ID)"
[ -n "$version" ] || version="$(value BUILD_ID)"
dir="$root/System/Library/CoreServices"
mkdir -p "$dir"
tmp="$(mktemp "$dir/.SystemVersion.XXXXXX")"
cat >"$tmp" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>ProductName</key>
	<string>$(xml "${name:-Linux}")</string>
	<key>ProductVersion</key>
	<string>$(xml "${version:-0}")</string>
</dict>
</plist>
PLIST
chmod 0644 "$tmp"
mv -f "$tmp" "$dir/SystemVersion.plist"
