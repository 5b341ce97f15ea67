# Debian packages, one per install component, with CPack's DEB generator:
#   ./build.sh package   (a release build for prefix /usr, then cpack, into out/packages/)
# Every component installs into the folders its host searches when the prefix is /usr, so
# the packages need no setting after `apt-get install`. The components that exist in this
# build are packaged; each package carries its copyright file, its changelog and, where
# lintian has something to say that is intended, an override saying why.
set(TIDEWARP_PACKAGE_MAINTAINER
    "QZ Tidewarp maintainers <maintainers@users.noreply.c-seed-439cc8ff.example>"
    CACHE STRING "The maintainer field of the Debian packages")

# component  package name            section  summary
set(tidewarp_packages
  "tool|qz-tidewarp|video|command-line tool that renders the QZ Tidewarp effect on image files"
  "frei0r|qz-tidewarp-frei0r|video|QZ Tidewarp effect as a frei0r filter (ffmpeg, MLT, GStreamer)"
  "ofx|qz-tidewarp-ofx|video|QZ Tidewarp effect as an OpenFX plug-in"
  "mlt|qz-tidewarp-mlt|video|QZ Tidewarp effect as an MLT filter"
  "kdenlive|qz-tidewarp-kdenlive|video|QZ Tidewarp effect in Kdenlive, on its MLT filter"
  "gstreamer|qz-tidewarp-gstreamer|video|QZ Tidewarp effect as a GStreamer element"
  "python|qz-tidewarp-python3|python|QZ Tidewarp effect on NumPy arrays for Python 3")

# What every package's long description says after its own first paragraph.
set(tidewarp_package_about
  "QZ Tidewarp moves an image by a distance in a direction, lets the\ndistance grow with time at a speed, and fills the uncovered area by one\nof four edge modes (off, repeat, mirror, slide). Sub-pixel shifts are\nresampled with an alpha-weighted bilinear filter.")

set(tidewarp_package_long_tool
  "The tidewarp command renders still images and numbered sequences (PNG,\nTIFF, OpenEXR, DPX, Cineon, JPEG) through the effect module, the same\ncode the compositing host runs, and submits renders to a Slurm farm.")
set(tidewarp_package_long_frei0r
  "The frei0r module qz_tidewarp.so, which ffmpeg (-vf frei0r), MLT and\nGStreamer find in /usr/lib/frei0r-1 with no setting.")
set(tidewarp_package_long_ofx
  "The bundle QZ_Tidewarp.ofx.bundle in /usr/OFX/Plugins, where OpenFX\nhosts on Linux look for plug-ins: 8-bit, 16-bit and float RGBA.")
set(tidewarp_package_long_mlt
  "The MLT filter qz_tidewarp (melt and every MLT application), its\ncontrols in pixels, degrees and pixels per second, animatable, at the\nsame framing whatever the preview size.")
set(tidewarp_package_long_kdenlive
  "Kdenlive's description of the MLT filter: the effect in Kdenlive's list,\nfound by searching for offset, shift, move, pan, scroll or tile, its\ncontrols keyframable. It also keeps the frei0r filter out of the list.")
set(tidewarp_package_long_gstreamer
  "The GStreamer element tidewarp, its controls in pixels, degrees and\npixels per second, each controllable, on 8-bit and 16-bit RGBA formats.")
set(tidewarp_package_long_python
  "The Python module tidewarp: tidewarp.shift() renders the effect on NumPy\narrays of 8-bit, 16-bit and float pixels, on every core.")

# What a package runs beyond the libraries dpkg-shlibdeps finds.
set(tidewarp_package_depends_python "python3-numpy, python3 (>= 3.11~), python3 (<< 3.12)")
set(tidewarp_package_suggests_tool "qz-tidewarp-frei0r")
set(tidewarp_package_suggests_frei0r "ffmpeg | melt")
set(tidewarp_package_suggests_mlt "melt")
set(tidewarp_package_suggests_kdenlive "kdenlive")
set(tidewarp_package_suggests_gstreamer "gstreamer1.0-tools")

get_cmake_property(tidewarp_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(entry IN LISTS tidewarp_packages)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  list(GET fields 2 section)
  list(GET fields 3 summary)
  if(NOT component IN_LIST tidewarp_components)
    continue()
  endif()
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION
      "${summary}\n${tidewarp_package_long_${component}}\n.\n${tidewarp_package_about}")
  if(DEFINED tidewarp_package_depends_${component})
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${tidewarp_package_depends_${component}}")
  endif()
  if(DEFINED tidewarp_package_suggests_${component})
    set(CPACK_DEBIAN_${upper}_PACKAGE_SUGGESTS "${tidewarp_package_suggests_${component}}")
  endif()

  if(TIDEWARP_DEBIAN_LAYOUT)
    # Debian's policy: /usr/share/doc/PACKAGE/copyright and, for a native package,
    # changelog.gz compressed with gzip -9n (no name or time stamp, so builds repeat).
    set(doc_dir ${CMAKE_BINARY_DIR}/packaging/${package})
    file(MAKE_DIRECTORY ${doc_dir})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${doc_dir}/changelog @ONLY)
    execute_process(COMMAND gzip -9nf ${doc_dir}/changelog RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
      message(FATAL_ERROR "gzip could not compress ${doc_dir}/changelog")
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${doc_dir}/changelog.gz
            DESTINATION share/doc/${package} COMPONENT ${component})
    set(override ${PROJECT_SOURCE_DIR}/packaging/lintian/${package})
    if(EXISTS ${override})
      install(FILES ${override} DESTINATION share/lintian/overrides COMPONENT ${component})
    endif()
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME qz-tidewarp)
set(CPACK_PACKAGE_VENDOR "QZ Tidewarp developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# DESTDIR staging: the install steps see DESTDIR set, as for any staged install, and keep
# their advice for unsearched prefixes to themselves.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_CONTACT "${TIDEWARP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TIDEWARP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Packages built together are installed together: each that names another wants the same
# version of it.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_KDENLIVE_DEPENDS mlt)
include(CPack)
