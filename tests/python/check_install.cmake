# Installs the python component three ways and imports what it installed with the
# Debian interpreter: staged for prefix /usr (DESTDIR, as a package build does) into
# lib/python3/dist-packages, staged for /usr/local into lib/python3.X/dist-packages, both
# silent; and into a prefix python3 does not search, which says how to set PYTHONPATH.
# Inputs: -DBUILD=<build folder> -DROOT=<a scratch folder> -DPYTHON=<interpreter>
file(REMOVE_RECURSE ${ROOT})
execute_process(COMMAND ${PYTHON} -c "import sys; print('%d.%d' % sys.version_info[:2])"
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)

function(install_into prefix destdir out_var)
  if(destdir)
    set(command ${CMAKE_COMMAND} -E env DESTDIR=${destdir})
  else()
    set(command ${CMAKE_COMMAND} -E env --unset=DESTDIR)
  endif()
  execute_process(COMMAND ${command} ${CMAKE_COMMAND} --install ${BUILD} --component python
                          --prefix ${prefix}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install into ${destdir}${prefix} failed: ${out}${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_import dir)
  if(NOT EXISTS ${dir}/tidewarp/__init__.py OR NOT EXISTS ${dir}/tidewarp/py.typed OR
     NOT EXISTS ${dir}/tidewarp/__init__.pyi)
    message(FATAL_ERROR "no package in ${dir}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${dir} ${PYTHON} -c
                    "import tidewarp, numpy; print(tidewarp.__file__); tidewarp.shift(numpy.zeros((2, 2), numpy.uint8), distance=1)"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^${dir}/tidewarp/__init__.py")
    message(FATAL_ERROR "python3 does not import tidewarp from ${dir}: ${out}${err}")
  endif()
endfunction()

install_into(/usr ${ROOT}/stage out)
expect_import(${ROOT}/stage/usr/lib/python3/dist-packages)
if(out MATCHES "PYTHONPATH")
  message(FATAL_ERROR "a staged install spoke of PYTHONPATH:\n${out}")
endif()
install_into(/usr/local ${ROOT}/stage out)
expect_import(${ROOT}/stage/usr/local/lib/python${version}/dist-packages)

install_into(${ROOT}/elsewhere "" out)
set(dir ${ROOT}/elsewhere/lib/python${version}/site-packages)
expect_import(${dir})
if(NOT out MATCHES "export PYTHONPATH=${dir}")
  message(FATAL_ERROR "the install does not say how to import from ${dir}:\n${out}")
endif()
message(STATUS "installed and imported")
