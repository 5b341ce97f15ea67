# Makes folder TO hold a link to every entry of MLT's folder FROM but OWN, the name of the
# build's own entry, which the build puts there itself: MLT reads one module folder and
# one data folder, and the build tree's must hold MLT's own next to the module's.
# Links to entries that are gone are removed, so that the folder follows the system's.
#
# Inputs: -DFROM=<MLT's folder> -DTO=<the build's folder> -DOWN=<name>
file(MAKE_DIRECTORY "${TO}")
file(GLOB present LIST_DIRECTORIES true "${TO}/*")
foreach(entry IN LISTS present)
  if(IS_SYMLINK "${entry}" AND NOT EXISTS "${entry}")
    file(REMOVE "${entry}")
  endif()
endforeach()
file(GLOB entries LIST_DIRECTORIES true "${FROM}/*")
foreach(entry IN LISTS entries)
  get_filename_component(name "${entry}" NAME)
  if(name STREQUAL OWN)
    continue()
  endif()
  if(NOT IS_SYMLINK "${TO}/${name}")
    file(CREATE_LINK "${entry}" "${TO}/${name}" SYMBOLIC)
  endif()
endforeach()
