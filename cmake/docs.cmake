# `cmake --build build --target docs`: docs/architecture.png from docs/architecture.dot with
# Graphviz's dot, when it is installed. Not part of the default build; the PNG is committed,
# so that readers need nothing. dot writes into the build folder, and the picture replaces
# the committed one only when it differs, so a failed run leaves it as it was.
find_program(DOT_PROGRAM dot)
if(DOT_PROGRAM)
  add_custom_target(docs
    COMMAND ${DOT_PROGRAM} -Tpng -Gdpi=100 ${CMAKE_SOURCE_DIR}/docs/architecture.dot
            -o ${CMAKE_BINARY_DIR}/architecture.png
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/architecture.png
            ${CMAKE_SOURCE_DIR}/docs/architecture.png
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/architecture.dot
    COMMENT "Rendering docs/architecture.png"
    VERBATIM)
endif()
