# Installs the headers the public entry headers include, directly or through
# others, as the compiler finds them: SCENE_ENGINE_CXX, SCENE_ENGINE_SOURCE_DIR
# and SCENE_ENGINE_BINARY_DIR are set by the build before this runs.
execute_process(
  COMMAND "${SCENE_ENGINE_CXX}" -std=c++17 -MM -I "${SCENE_ENGINE_SOURCE_DIR}"
          -I "${SCENE_ENGINE_BINARY_DIR}/generated" "${SCENE_ENGINE_BINARY_DIR}/public_headers.cpp"
  OUTPUT_VARIABLE deps
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not list the public headers' includes")
endif()
string(REPLACE "\\\n" " " deps "${deps}")
string(REGEX REPLACE "[ \t\r\n]+" ";" deps "${deps}")
foreach(dep IN LISTS deps)
  # Only the project's own headers; the build folder may lie inside the
  # sources and holds the entry list itself.
  string(FIND "${dep}" "${SCENE_ENGINE_SOURCE_DIR}/" in_source)
  string(FIND "${dep}" "${SCENE_ENGINE_BINARY_DIR}/" in_build)
  if(NOT in_source EQUAL 0 OR in_build EQUAL 0)
    continue()
  endif()
  file(RELATIVE_PATH rel "${SCENE_ENGINE_SOURCE_DIR}" "${dep}")
  get_filename_component(dir "${rel}" DIRECTORY)
  file(INSTALL "${dep}" DESTINATION "${CMAKE_INSTALL_PREFIX}/include/scene_engine/${dir}")
endforeach()
