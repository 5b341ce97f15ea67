#!/bin/sh
# What reads no image (help, mistakes, --version, info without FILE, frei0r-args, the farm's
# status) starts without the tool's image library and OpenImageIO, as the dynamic loader
# reports what it maps; a command that writes images loads both.
# Usage: startup_libraries_test.sh TOOL
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# The loader's lines for the image library and OpenImageIO, mapped by `tool ARGS...`.
image_loads() {
  LD_DEBUG=files "$tool" "$@" 2>&1 >/dev/null | grep -E 'file=[^ ]*(tidewarp_images|libOpenImageIO)'
}

without_images() {
  if image_loads "$@" >"$dir/loads"; then
    echo "FAIL: tidewarp $* loaded:"
    cat "$dir/loads"
    failed=1
  fi
}

without_images
without_images --help
without_images --version
without_images rendr in.png
without_images render --help
without_images render in.png
without_images render in.png -o out.png --frames 0
without_images render in_%04d.png -o out.png --frames 3
without_images info
without_images info --json
without_images info --help
without_images demo --help
without_images demo --frames 0
without_images frei0r-args ffmpeg --distance 40 --tiling mirror
without_images frei0r-args melt --distance x
without_images farm --help
without_images farm status "$dir/no_such_job"
without_images farm wait --help

# A command that writes images loads both.
loads=$(image_loads demo -o "$dir/demo" --frames 1)
for library in tidewarp_images libOpenImageIO; do
  if ! printf '%s\n' "$loads" | grep -q "$library"; then
    echo "FAIL: tidewarp demo did not load $library"
    failed=1
  fi
done
exit $failed
