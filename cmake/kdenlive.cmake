# tidewarp_install_kdenlive_effect(FILE): Kdenlive's description FILE (component kdenlive)
# into share/kdenlive/effects, the folder of Kdenlive's data folders that it reads at start
# (for a user-prefix install, --prefix ~/.local, that is ~/.local/share/kdenlive/effects/ in
# the user's data home). Kdenlive reads /usr/share, /usr/local/share and the user's data
# home ($XDG_DATA_HOME, else ~/.local/share) only: an install elsewhere says where the
# description must go, and a staged one (DESTDIR) says nothing.
function(tidewarp_install_kdenlive_effect file)
  install(FILES ${file} DESTINATION share/kdenlive/effects COMPONENT kdenlive)
  get_filename_component(tidewarp_effect_name ${file} NAME)
  set(tidewarp_kdenlive_code [[
  set(tidewarp_kdenlive_dir "${CMAKE_INSTALL_PREFIX}/share/kdenlive/effects")
  get_filename_component(tidewarp_kdenlive_dir "${tidewarp_kdenlive_dir}" ABSOLUTE)
  set(tidewarp_data_home "$ENV{XDG_DATA_HOME}")
  if(tidewarp_data_home STREQUAL "" AND DEFINED ENV{HOME})
    set(tidewarp_data_home "$ENV{HOME}/.local/share")
  endif()
  set(tidewarp_read /usr/share/kdenlive/effects /usr/local/share/kdenlive/effects)
  if(NOT tidewarp_data_home STREQUAL "")
    list(APPEND tidewarp_read "${tidewarp_data_home}/kdenlive/effects")
  endif()
  list(FIND tidewarp_read "${tidewarp_kdenlive_dir}" tidewarp_read_at)
  if(NOT DEFINED ENV{DESTDIR} AND tidewarp_read_at EQUAL -1)
    message(STATUS "Kdenlive does not read ${tidewarp_kdenlive_dir}. To show the filter's controls in pixels and degrees, link its description into your data home:
"
                   "  mkdir -p ~/.local/share/kdenlive/effects && ln -sf ${tidewarp_kdenlive_dir}/@tidewarp_effect_name@ ~/.local/share/kdenlive/effects/")
  endif()
]])
  string(CONFIGURE "${tidewarp_kdenlive_code}" tidewarp_kdenlive_code @ONLY)
  install(CODE "${tidewarp_kdenlive_code}" COMPONENT kdenlive)
endfunction()
