#!/usr/bin/env bash
# After `apt-get purge` of the packages: every path that `dpkg -L` listed for them before
# must be gone, unless a package still installed owns it (a folder such as /usr/share/doc).
# Prints each path left behind and fails if there is one.
#
# Usage: leftovers.sh LIST   (LIST: the `dpkg -L` output of the purged packages)
set -uo pipefail
left=0
while IFS= read -r path; do
  [ -n "$path" ] && [ "$path" != /. ] || continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  dpkg -S "$path" >/dev/null 2>&1 && continue
  echo "left behind: $path"
  left=$((left + 1))
done <"$1"
[ "$left" -eq 0 ] || exit 1
echo "nothing left behind of $(grep -c . "$1") paths"
