# Finds OpenImageIO once for the whole build. GLOBAL, so that the tool, its tests and the
# benchmarks share the one imported target.
macro(tidewarp_use_openimageio)
  if(NOT TARGET OpenImageIO::OpenImageIO)
    find_package(OpenImageIO REQUIRED GLOBAL)
    # Debian's OpenImageIO package lists the OpenCV headers among its include folders
    # even when OpenCV is not installed, which CMake refuses; keep only the folders that
    # exist.
    get_target_property(_tidewarp_oiio_includes OpenImageIO::OpenImageIO
                        INTERFACE_INCLUDE_DIRECTORIES)
    set(_tidewarp_oiio_existing)
    foreach(_tidewarp_dir IN LISTS _tidewarp_oiio_includes)
      if(EXISTS "${_tidewarp_dir}")
        list(APPEND _tidewarp_oiio_existing "${_tidewarp_dir}")
      endif()
    endforeach()
    set_target_properties(OpenImageIO::OpenImageIO PROPERTIES
                          INTERFACE_INCLUDE_DIRECTORIES "${_tidewarp_oiio_existing}")
  endif()
endmacro()
