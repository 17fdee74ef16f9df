# Installs the build into a fresh prefix, then builds and runs outside
# projects against it: a C++ project through find_package (programs of the
# global, internal and accessor levels), a C-only project through
# find_package, the same C program through pkg-config, and C++ through
# pkg-config at C++17 and, refused by the headers' own message, at C++14.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DEXAMPLE=... -DC_COMPILER=... -DCXX_COMPILER=... -P consumers.cmake
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok ${out}")
endfunction()

set(here ${CMAKE_CURRENT_LIST_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(kind cxx c)
  set(build ${WORK_DIR}/${kind})
  step("configure the ${kind} project" ${CMAKE_COMMAND} -S ${here}/${kind} -B ${build}
       -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE=${EXAMPLE} -DCMAKE_BUILD_TYPE=Release)
  step("build the ${kind} project" ${CMAKE_COMMAND} --build ${build})
  step("run the ${kind} program" ${build}/consumer)
endforeach()
foreach(level internal accessors)
  step("run the ${level} level's program" ${WORK_DIR}/cxx/consumer_${level})
endforeach()

find_program(pkg_config pkg-config)
if(pkg_config)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${pkg_config} --cflags --libs scene_engine
                  RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know scene_engine")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  step("build the C program through pkg-config" ${C_COMPILER} ${EXAMPLE} -o ${WORK_DIR}/pc_consumer ${flags})
  step("run the pkg-config program" ${WORK_DIR}/pc_consumer)

  # C++ through the same flags: C++17 compiles; an older standard is
  # refused by the headers themselves, and their guard's lines, the first
  # naming the standard, are all a compiler prints (the flat header alone,
  # in C, is never refused: the C programs above use it).
  execute_process(COMMAND ${pkg_config} --cflags scene_engine OUTPUT_VARIABLE cflags
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  step("compile C++17 through pkg-config" ${CXX_COMPILER} -std=c++17 -fsyntax-only ${cflags} ${here}/cxx/main.cpp)
  execute_process(COMMAND ${CXX_COMPILER} -std=c++14 -fsyntax-only ${cflags} ${here}/cxx/main.cpp
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "[^\n]*error:[^\n]*" errors "${err}")
  list(GET errors 0 first)
  list(FILTER errors EXCLUDE REGEX "api/commands/cxx17\\.h:")
  if(rc EQUAL 0 OR NOT first MATCHES "scene engine: these headers need C\\+\\+17 \\(-std=c\\+\\+17\\)" OR errors)
    message(FATAL_ERROR "a C++14 compile must stop at the headers' message naming C++17, and say nothing else:\n${err}")
  endif()
  message(STATUS "C++14 through pkg-config: stopped with: ${first}")
endif()
