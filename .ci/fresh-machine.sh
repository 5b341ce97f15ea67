#!/usr/bin/env bash
# shellcheck disable=SC2317  # the functions run through step and the trap
# CI stage: the README's quick start on a fresh Debian 12, run as a newcomer would run it.
#
# Makes a minimal Debian 12 root (debootstrap bookworm, variant minbase, with only git,
# ca-certificates and sudo), clones the commit under test into it, adds a normal user with
# passwordless sudo and runs as that user, one after the other, the commands of the first
# code block under the README's "Quick start" heading, read from the README of that commit,
# so the README and this check cannot drift apart. build.sh installs packages through sudo
# when not root, so that path runs too. The apt sources of the root name the mirrors this
# machine's own apt sources name.
#
# Then the Debian packages: the newcomer builds them there (./build.sh package), and a
# second fresh root, build-fresh/root-packages, which never saw the build's packages,
# installs the hosts (ffmpeg, melt, GStreamer's tools, python3, man-db, bash-completion)
# and then `apt-get install ./qz-tidewarp*.deb`, which must resolve every dependency from
# Debian's archive. tests/packages/installed_test.sh then runs there as a user with no
# setting: each host finds its binding where the package put it and renders what the tool
# renders. Last, `apt-get purge` of every package must leave none of their files behind.
#
# Everything happens in build-fresh/: the roots in build-fresh/root*, the logs in
# build-fresh/logs. The stage runs in a mount and PID namespace of its own, so the mounts in
# the root (proc, sysfs read-only, a /dev of its own on tmpfs, devpts) are never seen by the
# rest of the machine and go with the namespace however the stage ends; the trap also kills
# what still runs in the root and unmounts everything below it before anything is deleted.
# On failure the failing command and the last 60 lines of its output are shown, and the
# root is kept for a look (the next run deletes it).
#
# The debootstrap output is cached as debootstrap left it, never entered, in
# /var/cache/tidewarp/fresh-debian/ (FRESH_CACHE_DIR), and copied afresh for every run, so
# nothing one run installed is there for the next. It is made again when older than 30 days
# or when the suite, the packages or the mirror change. FRESH_CACHE=0 makes it in
# build-fresh/ on every run instead, and writes nothing outside build-fresh/.
#
# Usage: .ci/fresh-machine.sh   (as root, or it reruns itself through sudo)
#   FRESH_KEEP=1                 keep the root after a passing run too
#   CMAKE_BUILD_PARALLEL_LEVEL   passed on to the quick-start commands when set
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
stage_dir=$repo/build-fresh
build_root=$stage_dir/root
install_root=$stage_dir/root-packages
root=$build_root
logs=$stage_dir/logs
newcomer=newcomer
suite=bookworm
include=git,ca-certificates,sudo
cache=${FRESH_CACHE:-1}
cache_dir=${FRESH_CACHE_DIR:-/var/cache/tidewarp/fresh-debian}
cache_max_days=30

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=FRESH_CACHE,FRESH_CACHE_DIR,FRESH_KEEP,CMAKE_BUILD_PARALLEL_LEVEL \
    -- "$0" "$@"
fi

# Lists "URI SUITE" for every deb entry of this machine's apt sources, one-line and deb822.
host_apt_entries() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -E 's/#.*//; s/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 3 {print $2, $3}'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush(   i, j) {
        if (deb && enabled) for (i in uris) for (j in suites) print uris[i], suites[j]
        split("", uris); split("", suites); deb = 0; enabled = 1
      }
      function values(line, arr,   n) {
        sub(/^[^:]*:[ \t]*/, "", line)
        n = split(line, arr, /[ \t]+/)
        return n
      }
      BEGIN { enabled = 1 }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" { for (k = 2; k <= NF; k++) if ($k == "deb") deb = 1 }
      tolower($1) == "enabled:" { enabled = tolower($2) != "no" }
      tolower($1) == "uris:" { values($0, uris) }
      tolower($1) == "suites:" { values($0, suites) }
      END { flush() }
    ' "$f"
  done
}

# The first URI this machine's apt sources give for SUITE, or nothing.
host_mirror() {
  host_apt_entries | awk -v s="$1" '$2 == s {print $1; exit}'
}

# Prints the commands of the first fenced code block under the "Quick start" heading of the
# Markdown file $1, one a line, leaving out blank lines and comment lines. Fails when there
# is no such block or it holds no command.
quick_start_commands() {
  awk '
    state == 0 && /^#+[ \t]+[Qq]uick start[ \t]*$/ { state = 1; next }
    state == 1 && /^```/ { state = 2; next }
    state == 1 && /^#/ { exit }
    state == 2 && /^```/ { found = 1; exit }
    state == 2 && !/^[ \t]*(#|$)/ { print; n++ }
    END { if (!found || n == 0) exit 3 }
  ' "$1"
}

# Runs CMD... as step NAME with its output in LOG and says how long it took; on failure
# shows the command and the end of the log, and ends the stage with its status. The command
# runs in the background so that errexit holds inside shell functions too.
step() {
  local name=$1 log=$2 start=$SECONDS rc
  shift 2
  "$@" >"$log" 2>&1 </dev/null &
  wait $! && rc=0 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "  $name: $((SECONDS - start)) s"
    return 0
  fi
  echo "== failed (exit $rc, after $((SECONDS - start)) s): $name"
  echo "-- last 60 lines of $log:"
  tail -n 60 "$log"
  exit "$rc"
}

# Mount points at or below $1, deepest first.
mounts_below() {
  awk -v d="$1" '$5 == d || index($5, d "/") == 1 {print $5}' /proc/self/mountinfo | sort -r
}

# Kills what still runs inside the root $1 and unmounts everything at or below it; fails if
# a mount is left, so that nothing deletes a folder with a mount in it.
release() {
  local dir=$1 p m
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$dir" ]; then
      kill -KILL "${p#/proc/}" 2>/dev/null || true
    fi
  done
  for m in $(mounts_below "$dir"); do
    umount "$m" 2>/dev/null || umount --lazy "$m" || true
  done
  if [ -n "$(mounts_below "$dir")" ]; then
    echo "still mounted below $dir:" >&2
    mounts_below "$dir" >&2
    return 1
  fi
}

# Deletes the folder $1 once nothing is mounted below it.
remove_tree() {
  [ -e "$1" ] || return 0
  release "$1" && rm -rf --one-file-system "$1"
}

make_base() {
  debootstrap --variant=minbase --include="$include" "$suite" "$1" "$mirror"
}

# Sets $base to a pristine debootstrap root, made now or taken from the cache.
prepare_base() {
  if [ "$cache" = 0 ]; then
    base=$stage_dir/base
    building=$base
    remove_tree "$base"
    step "debootstrap $suite minbase (not cached)" "$logs/debootstrap.log" make_base "$base"
    building=
    return
  fi
  local key
  key=$(printf '%s\n' "$suite" minbase "$include" "$mirror" | sha256sum | cut -c1-16)
  base=$cache_dir/$suite-minbase-$key
  mkdir -p "$cache_dir"
  exec 8>"$cache_dir/lock"
  flock 8
  if [ -d "$base" ] && [ -z "$(find "$base" -maxdepth 0 -mtime +"$cache_max_days")" ]; then
    echo "  debootstrap $suite minbase: cached, $base"
  else
    building=$base.new
    remove_tree "$building"
    step "debootstrap $suite minbase (into the cache)" "$logs/debootstrap.log" \
      make_base "$building"
    local other
    for other in "$cache_dir/$suite"-minbase-*; do
      [ "$other" = "$building" ] || remove_tree "$other"
    done
    mv "$building" "$base"
    touch "$base"
    building=
  fi
  # A shared lock while copying, so that no other run replaces the base meanwhile.
  flock -s 8
}

setup_root() {
  cp -a "$base" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # What the installer writes and debootstrap does not; sudo looks the host name up.
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(uname -n)" >"$root/etc/hosts"
  {
    echo "deb $mirror $suite main"
    local s uri
    for s in "$suite-updates" "$suite-security"; do
      uri=$(host_mirror "$s")
      [ -z "$uri" ] || echo "deb $uri $s main"
    done
  } >"$root/etc/apt/sources.list"

  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  # A /dev of the root's own, so nothing in it writes to this machine's /dev or /dev/shm.
  mount -t tmpfs -o mode=755,size=256m,nosuid tmpfs "$root/dev"
  mknod -m 666 "$root/dev/null" c 1 3
  mknod -m 666 "$root/dev/zero" c 1 5
  mknod -m 666 "$root/dev/full" c 1 7
  mknod -m 666 "$root/dev/random" c 1 8
  mknod -m 666 "$root/dev/urandom" c 1 9
  mknod -m 666 "$root/dev/tty" c 5 0
  mkdir -m 755 "$root/dev/pts"
  mkdir -m 1777 "$root/dev/shm"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"

  in_root useradd --create-home --shell /bin/bash --groups sudo "$newcomer"
  echo "$newcomer ALL=(ALL:ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$newcomer"
  chmod 440 "$root/etc/sudoers.d/$newcomer"
}

clone_project() {
  local dest=$root/home/$newcomer/project
  git clone --quiet --no-hardlinks "$repo" "$dest"
  # The commit under test may be on no branch; hand it over and check it out.
  git -C "$repo" push --quiet --force "$dest" "$commit:refs/heads/under-test"
  git -C "$dest" checkout --quiet under-test
  git -C "$dest" remote remove origin
  in_root chown -R "$newcomer:$newcomer" "/home/$newcomer/project"
}

# Runs CMD... in the root, with none of this machine's environment.
in_root() {
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin chroot "$root" "$@"
}

# Runs the README's command $1 as the newcomer, from the project folder, in a login shell.
as_newcomer() {
  as_user "cd ~/project && $1"
}

# Runs the command $1 as the newcomer, from the home folder, in a login shell.
as_user() {
  local run=(runuser)
  if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
    run=(env "CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL" runuser
      -w CMAKE_BUILD_PARALLEL_LEVEL)
  fi
  in_root "${run[@]}" -l "$newcomer" -c "$1"
}

# Fails, listing them, if the logs $@ hold a CMake warning or error or a message of a
# package's CMake files that a file they name is missing.
clean_output() {
  ! grep -nE '^CMake (Warning|Error)|does not exist' "$@"
}

cleanup() {
  local rc=$?
  trap - EXIT
  release "$build_root" || rc=1
  release "$install_root" || rc=1
  if [ -n "${building:-}" ]; then remove_tree "$building" || rc=1; fi
  if [ "$rc" -eq 0 ] && [ "${FRESH_KEEP:-0}" != 1 ]; then
    remove_tree "$build_root" || rc=1
    remove_tree "$install_root" || rc=1
  fi
  exit "$rc"
}

in_namespace() {
  exec 9>"$stage_dir/lock"
  flock --nonblock 9 || {
    echo "another fresh-machine run is using $stage_dir" >&2
    exit 1
  }
  trap cleanup EXIT
  trap 'echo "== interrupted"; exit 130' INT
  trap 'echo "== interrupted"; exit 143' TERM
  building=

  commit=$(git -C "$repo" rev-parse HEAD)
  echo "  commit under test: $commit"
  if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "  (uncommitted changes in $repo are not part of the check)"
  fi
  mirror=$(host_mirror "$suite")
  [ -n "$mirror" ] || {
    echo "no apt source for $suite on this machine" >&2
    exit 1
  }

  remove_tree "$build_root"
  remove_tree "$install_root"
  rm -rf "$logs"
  mkdir -p "$logs"
  prepare_base
  step "fresh root: a copy of it, mounts, user '$newcomer' with sudo" "$logs/root.log" setup_root
  flock -u 8 2>/dev/null || true
  step "clone $commit" "$logs/clone.log" clone_project

  local commands=() cmd i=0
  mapfile -t commands < <(quick_start_commands "$root/home/$newcomer/project/README.md") || true
  if [ ${#commands[@]} -eq 0 ]; then
    echo "== failed: README.md has no commands in a code block under a \"Quick start\" heading"
    exit 1
  fi
  for cmd in "${commands[@]}"; do
    i=$((i + 1))
    step "quick start, as $newcomer: $cmd" "$logs/quick-start-$i.log" as_newcomer "$cmd"
  done
  step "no CMake warning or missing-file message in their output" "$logs/messages.log" \
    clean_output "$logs"/quick-start-*.log

  step "packages, as $newcomer: ./build.sh package" "$logs/package.log" \
    as_newcomer "./build.sh package"
  local built=$root/home/$newcomer/project/out/packages deb
  packages=()
  for deb in "$built"/*.deb; do
    packages+=("$(dpkg-deb -f "$deb" Package)")
  done
  echo "  built: ${packages[*]}"
  root=$install_root
  step "second fresh root for the packages" "$logs/root-packages.log" setup_root
  step "install the packages and the hosts" "$logs/install.log" install_packages "$built"
  step "the hosts find every binding, as $newcomer" "$logs/installed.log" \
    as_user "bash /tmp/packages/tests/packages/installed_test.sh ~/installed ${packages[*]}"
  step "apt-get purge leaves nothing behind" "$logs/purge.log" purge_packages
}

# The programs that load the bindings are the user's choice, not the packages'
# dependencies: they come first, then the packages, whose dependencies apt resolves.
install_packages() {
  mkdir -p "$root/tmp/packages/tests/packages" "$root/tmp/packages/tests/hosts"
  cp "$1"/*.deb "$root/tmp/packages/"
  cp "$repo/tests/packages/installed_test.sh" "$repo/tests/packages/leftovers.sh" \
    "$root/tmp/packages/tests/packages/"
  cp "$repo/tests/hosts/host_scripts.sh" "$root/tmp/packages/tests/hosts/"
  chmod -R a+rX "$root/tmp/packages"
  in_root apt-get update -qq
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
    python3 man-db bash-completion
  local debs=()
  mapfile -t debs < <(cd "$root/tmp/packages" && ls ./*.deb)
  in_root sh -c "cd /tmp/packages && DEBIAN_FRONTEND=noninteractive apt-get install -y \
    --no-install-recommends ${debs[*]}"
  in_root dpkg -L "${packages[@]}" >"$root/tmp/packages/listed.txt"
}

purge_packages() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}"
  in_root bash /tmp/packages/tests/packages/leftovers.sh /tmp/packages/listed.txt
}

main() {
  if [ "${1:-}" = --in-namespace ]; then
    in_namespace
    exit 0
  fi

  echo "== Fresh machine: the README's quick start on a minimal Debian $suite"
  start=$SECONDS
  if ! command -v debootstrap >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap \
      >/dev/null
  fi
  mkdir -p "$stage_dir"
  # unshare itself ignores SIGTERM and SIGINT and passes neither on, so the trap hands them
  # to the stage in the namespace, which cleans up and ends; then the wait goes on.
  unshare --mount --propagation private --pid --mount-proc --kill-child=SIGTERM \
    "$0" --in-namespace &
  local child=$! rc=0
  trap 'kill -TERM $(cat "/proc/$child/task/$child/children" 2>/dev/null) 2>/dev/null' \
    INT TERM HUP
  wait "$child" || rc=$?
  while kill -0 "$child" 2>/dev/null; do
    rc=0
    wait "$child" || rc=$?
  done
  trap - INT TERM HUP
  if [ -n "$(mounts_below "$stage_dir")" ]; then
    echo "mounts left below $stage_dir:" >&2
    mounts_below "$stage_dir" >&2
    rc=1
  fi
  echo "== Fresh machine: $([ "$rc" -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - start)) s"
  exit "$rc"
}

# All of the script is read before any of it runs, so editing it meanwhile is harmless.
main "$@"
exit
