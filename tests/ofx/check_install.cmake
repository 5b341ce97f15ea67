# Installs the ofx component into PREFIX and checks that the bundle lands where OFX hosts
# look under it, exporting exactly the two entry points.
# Inputs: -DBUILD=<build folder> -DPREFIX=<a folder to install into> -DNM=<nm>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component ofx --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${out}${err}")
endif()
set(binary ${PREFIX}/lib/OFX/Plugins/QZ_Tidewarp.ofx.bundle/Contents/Linux-x86-64/QZ_Tidewarp.ofx)
if(NOT EXISTS ${binary})
  message(FATAL_ERROR "no ${binary} after the install:\n${out}")
endif()
if(NOT out MATCHES "OFX_PLUGIN_PATH=${PREFIX}/lib/OFX/Plugins")
  message(FATAL_ERROR "the install does not say where to point OFX_PLUGIN_PATH:\n${out}")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
if(NOT installed STREQUAL "lib/OFX/Plugins/QZ_Tidewarp.ofx.bundle/Contents/Linux-x86-64/QZ_Tidewarp.ofx")
  message(FATAL_ERROR "the component installs more than the plug-in: ${installed}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DMODULE=${binary} -DNM=${NM}
  -DEXPECTED=OfxGetNumberOfPlugins,OfxGetPlugin
  -P ${CMAKE_CURRENT_LIST_DIR}/../host/check_exports.cmake RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed plug-in exports more or less than the two functions")
endif()
message(STATUS "installed: ${binary}")
