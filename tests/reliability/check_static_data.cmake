# Fails when the module holds writable data of its own: a symbol in .data, .bss, .tdata or
# .tbss that the toolchain did not put there. Renders run on many threads at once, and
# the effect keeps nothing between calls, so it has no business with such state.
#
# Constant tables of pointers (the dispatch table) live in .data.rel.ro, which the loader
# makes read-only once it has relocated them; the check makes sure that section is
# covered by the GNU_RELRO segment, and otherwise counts it as writable too.
#
# What the toolchain brings, and is allowed:
#   __dso_handle     the module's identity for registering destructors (crtbegin)
#   __TMC_END__      end marker of the transactional-memory clone table, size 0 (crtend)
#   completed.N      the one-byte flag with which the C runtime runs the module's
#                    destructors only once, at unload (crtstuff)
#   DW.ref.*         the exception tables' references to the personality routine and to
#                    the type information of caught types, filled in by the loader
#
# Inputs: -DMODULE=<path> -DOBJDUMP=<objdump> -DREADELF=<readelf> [-DALLOWED=<regex>]
execute_process(COMMAND ${OBJDUMP} -t -C ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
execute_process(COMMAND ${READELF} -lW ${MODULE} OUTPUT_VARIABLE segments RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${MODULE}")
endif()

# Which sections the GNU_RELRO segment covers: find its index among the program headers,
# then its line in the section-to-segment mapping.
string(REPLACE "\n" ";" segment_lines "${segments}")
set(index -1)
set(relro_index -1)
set(in_headers FALSE)
set(relro_sections "")
foreach(line IN LISTS segment_lines)
  if(line MATCHES "^ *Type ")
    set(in_headers TRUE)
  elseif(line MATCHES "Section to Segment mapping")
    set(in_headers FALSE)
  elseif(in_headers AND line MATCHES "^  [A-Z_]")
    math(EXPR index "${index} + 1")
    if(line MATCHES "^  GNU_RELRO ")
      set(relro_index ${index})
    endif()
  elseif(NOT relro_index EQUAL -1 AND line MATCHES "^   0*([0-9]+) +(.*)$")
    if(CMAKE_MATCH_1 EQUAL relro_index)
      set(relro_sections " ${CMAKE_MATCH_2} ")
    endif()
  endif()
endforeach()

set(writable "^\\.(data|bss|tdata|tbss)(\\..*)?$")
set(allowed "__dso_handle|__TMC_END__|completed\\.[0-9]+|DW\\.ref\\..+")
# A module may name more, each with its reason at the test: -DALLOWED=<regular expression>.
if(DEFINED ALLOWED)
  string(APPEND allowed "|${ALLOWED}")
endif()
set(allowed "^(${allowed})$")
string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
set(checked 0)
foreach(line IN LISTS lines)
  # address, seven flag characters, section, tab, size, name
  if(NOT line MATCHES "^[0-9a-f]+ ....... ([^ \t]+)\t[0-9a-f]+ +(.*)$")
    continue()
  endif()
  set(section ${CMAKE_MATCH_1})
  string(REGEX REPLACE "^\\.hidden " "" name "${CMAKE_MATCH_2}")
  if(NOT section MATCHES "${writable}")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  if(section MATCHES "^\\.data\\.rel\\.ro" AND relro_sections MATCHES " ${section} ")
    continue()
  endif()
  if(name MATCHES "${allowed}")
    continue()
  endif()
  list(APPEND found "${name} (${section})")
endforeach()

if(found)
  list(JOIN found "\n  " listing)
  message(FATAL_ERROR "the module has writable data of its own:\n  ${listing}")
endif()
message(STATUS "no writable data of the module's own among ${checked} data symbols")
