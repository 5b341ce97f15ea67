#!/usr/bin/env bash
# One entry point for people and CI. Installs what a fresh Debian 12 lacks, builds, and
#   ./build.sh test    runs the test suite
#   ./build.sh demo    renders the demo clip and its contact sheet into out/demo
#   ./build.sh deps    only installs the packages
#   ./build.sh bench   builds the benchmarks in build-bench and runs them, the summary in
#                      out/bench_summary.csv (further arguments go to the benchmark)
#   ./build.sh package builds the Debian packages (a release build for prefix /usr in
#                      build-package, then CPack) into out/packages and checks each with
#                      lintian
#   ./build.sh bench-sequences
#                      times whole runs of the tool against ffmpeg, oiiotool and ImageMagick
#                      (bench/sequences.py; results in out/bench_sequences, further
#                      arguments go to the script)
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  g++ cmake ninja-build pkg-config binutils
  libgtest-dev libbenchmark-dev
  libtbb-dev libopenimageio-dev openimageio-tools python3-imath libcli11-dev nlohmann-json3-dev
  fonts-dejavu-core
  clang libclang-rt-14-dev llvm
  frei0r-plugins-dev ffmpeg melt
  libmlt-dev libmlt++-dev  # the MLT module builds on MLT's framework headers and library
  libtiff-tools imagemagick-6.q16  # independent readers of what the tool writes, in its tests
  libmagickcore-6.q16-6-extra  # ImageMagick's OpenEXR coder, a reader of the tool's OpenEXR files in its tests
  strace  # a test that the input is opened only by its check
  slurm-wlm munge  # a one-node Slurm cluster for the farm's test
  libisal-dev libpng-dev zlib1g-dev  # the PNG encoder: igzip deflates, libpng writes the chunks
  libtiff-dev  # the TIFF encoder: igzip deflates the strips, libtiff writes the directory
  libopenexr-dev  # OpenEXR's core library writes the files whose ZIP blocks igzip deflates
  openexr  # exrheader, an independent reader of the OpenEXR files the tool writes, in its tests
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev  # the GStreamer plugin's headers (GstVideoFilter)
  python3-numpy  # the GStreamer plugin's tests: formats, its 16-bit model
  man-db groff-base bash-completion  # the manual page's and the completion's tests
  python3  # the docs' link test, the GStreamer test's script and bench-sequences
  dpkg-dev lintian  # ./build.sh package: dpkg-shlibdeps finds the packages' dependencies
  pybind11-dev python3-dev python3-numpy python3-pytest  # the Python module and its tests
  python3-openimageio  # the Python docs' example, read back in the module's tests
  python3-opencv python3-scipy  # the Python module's benchmark peers (bench/python_peers.py)
)

install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  # Set through env: sudo resets the environment, which would drop it.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_DIR=${BUILD_DIR:-build}

configure_and_build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$BUILD_DIR"
}

cmd=${1:-test}
case "$cmd" in
  deps)
    install_deps
    ;;
  test)
    install_deps
    configure_and_build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
    ;;
  demo)
    install_deps
    configure_and_build
    "$BUILD_DIR/tools/tidewarp" demo -o out/demo
    ;;
  bench)
    install_deps
    BUILD_DIR=${BENCH_BUILD_DIR:-build-bench}
    configure_and_build -DTIDEWARP_BUILD_BENCH=ON -DTIDEWARP_BUILD_TESTS=OFF
    mkdir -p out
    "$BUILD_DIR/bench/tidewarp_bench" --summary=out/bench_summary.csv "${@:2}"
    ;;
  package)
    install_deps
    BUILD_DIR=${PACKAGE_BUILD_DIR:-build-package}
    # Debian's own optimisation and hardening flags, as a package build of Debian's uses
    # them (CMake reads no CPPFLAGS, so they join CXXFLAGS).
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
    export CXXFLAGS LDFLAGS
    configure_and_build -DTIDEWARP_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
      -DTIDEWARP_OFX_INSTALL_DIR=OFX/Plugins -DTIDEWARP_DEBIAN_LAYOUT=ON
    rm -rf out/packages
    mkdir -p out/packages
    cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$PWD/out/packages"
    rm -rf out/packages/_CPack_Packages
    # lintian, Debian's package checker: an error fails the build; every warning left is
    # either overridden in packaging/lintian/ or explained in docs/install.md.
    lintian --fail-on error --display-info --tag-display-limit 0 out/packages/*.deb
    ls -l out/packages/*.deb
    ;;
  bench-sequences)
    install_deps
    configure_and_build
    python3 bench/sequences.py --tool "$BUILD_DIR/tools/tidewarp" "${@:2}"
    ;;
  *)
    echo "usage: $0 test|demo|deps|package|bench|bench-sequences" >&2
    exit 2
    ;;
esac
