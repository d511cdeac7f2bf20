#!/usr/bin/env bash
# Nothing Linux-only above the platform seam. Every macOS facility sits behind src/platform/;
# the Linux implementations live in src/platform/linux/ and src/helper/linux/. Any other file
# of the programs (src/, and the tools a Mac build ships: lvctl, hubsim) fails this check when
#   - it includes a header only Linux has:
#       linux/*, asm/*, systemd/*, sys/eventfd.h, sys/signalfd.h, sys/timerfd.h, sys/epoll.h,
#       sys/inotify.h, sys/fanotify.h, sys/prctl.h, sys/sysinfo.h, sys/sysmacros.h,
#       sys/statfs.h, sys/vfs.h, sys/sendfile.h, sys/syscall.h, sys/pidfd.h,
#       sys/capability.h, sys/personality.h, sys/fsuid.h, sys/auxv.h, mntent.h
#   - it calls a Linux-only function (outside comments):
#       copy_file_range, eventfd, signalfd, inotify_*, fanotify_*, pidfd_*, memfd_create,
#       prctl, epoll_*, close_range, sendfile, syscall
#   - it names /proc anywhere, comments included (a Mac has no /proc).
# The stand-ins for Mac tools (tools/standins/) are Linux programs by design and tests may
# use whatever they need; neither is checked. Prints each offending line; exits 1 on any.
set -euo pipefail
cd "$(dirname "$0")/.."

headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(linux/|asm/|systemd/|sys/(eventfd|signalfd|timerfd|epoll|inotify|fanotify|prctl|sysinfo|sysmacros|statfs|vfs|sendfile|syscall|pidfd|capability|personality|fsuid|auxv)\.h|mntent\.h)'
calls='(^|[^[:alnum:]_.>])(copy_file_range|eventfd|signalfd|inotify_[a-z_0-9]+|fanotify_[a-z_]+|pidfd_[a-z_]+|memfd_create|prctl|epoll_[a-z_0-9]+|close_range|sendfile|syscall)[[:space:]]*\('
proc='/proc([^[:alnum:]_]|$)'

files=$(find src tools -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.in' \) \
          -not -path '*/linux/*' -not -path 'tools/standins/*' | sort)
failures=0
for f in $files; do
  found=$( { grep -nE "$headers" "$f" || true
             sed 's://.*$::' "$f" | grep -nE "$calls" || true
             grep -nE "$proc" "$f" || true; } | sort -t: -k1,1n -u)
  if [ -n "$found" ]; then
    while IFS= read -r line; do echo "$f:$line"; done <<< "$found"
    failures=$((failures + 1))
  fi
done
if [ "$failures" -gt 0 ]; then
  echo "check_seam: $failures file(s) outside the linux/ folders use Linux-only facilities;" \
       "put them behind src/platform/ (Linux code in src/platform/linux/ or src/helper/linux/)." >&2
  exit 1
fi
echo "check_seam: nothing Linux-only above the seam ($(echo "$files" | wc -l) files checked)"
