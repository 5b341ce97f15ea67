#!/bin/bash
# An install of the tool into a prefix whose bin is not on the PATH says so, with a line
# that, run in a shell, makes the shell find the installed tool; an install onto the PATH,
# and a staged one (DESTDIR), say nothing of it.
# Usage: install_path_test.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $1"
  [ -f "$work/install.log" ] && cat "$work/install.log"
  status=1
}

prefix="$work/prefix"
path_without=$(printf '%s' "$PATH" | tr ':' '\n' | grep -vxF "$prefix/bin" | paste -sd:)
PATH="$path_without" "$cmake" --install "$build" --prefix "$prefix" --component tool \
  >"$work/install.log" 2>&1 || fail "the install failed"
line=$(sed -n 's/^  \(export PATH=.*\)$/\1/p' "$work/install.log")
if ! grep -qF -- "-- $prefix/bin is not on the PATH" "$work/install.log" || [ -z "$line" ]; then
  fail "the install into $prefix did not say that its bin is not on the PATH"
else
  found=$(PATH="$path_without" bash -c "$line; command -v tidewarp")
  [ "$found" = "$prefix/bin/tidewarp" ] || fail "after '$line' the shell finds '$found'"
fi

PATH="$prefix/bin/:$path_without" "$cmake" --install "$build" --prefix "$prefix" \
  --component tool >"$work/install.log" 2>&1 || fail "the install onto the PATH failed"
grep -q "not on the PATH" "$work/install.log" && fail "an install onto the PATH warned"

PATH="$path_without" DESTDIR="$work/stage" "$cmake" --install "$build" --prefix "$prefix" \
  --component tool >"$work/install.log" 2>&1 || fail "the staged install failed"
grep -q "not on the PATH" "$work/install.log" && fail "a staged (DESTDIR) install warned"
[ -x "$work/stage$prefix/bin/tidewarp" ] || fail "the staged install put no tool in DESTDIR"

[ $status = 0 ] && echo "ok: the install says when its bin is not on the PATH"
exit $status
