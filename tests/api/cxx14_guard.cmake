# Compiles, as C++14, every C++ header of the command levels on its own and
# the README's global-level program, and passes only when each compile
# fails with the headers' own guard and nothing else: its line naming C++17
# first, and no diagnostic from anywhere but the guard (the declarations
# after it, or the program's uses of them, would otherwise bury it under
# pages of errors).
#   cmake -DCXX_COMPILER=... -DSOURCE_DIR=... -DBINARY_DIR=... -DPROGRAM=... -P cxx14_guard.cmake
file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/api/wrapper/t_*.h)
list(APPEND headers api/wrapper/cmd.h api/commands/commands.h api/commands/accessors.h api/commands/internal.h
     api/commands/types.h)
set(work ${BINARY_DIR}/cxx14_guard)
file(MAKE_DIRECTORY ${work})
set(sources ${PROGRAM})
foreach(h IN LISTS headers)
  string(MAKE_C_IDENTIFIER ${h} name)
  file(WRITE ${work}/${name}.cpp "#include \"${h}\"\n")
  list(APPEND sources ${work}/${name}.cpp)
endforeach()
set(bad 0)
foreach(src IN LISTS sources)
  execute_process(COMMAND ${CXX_COMPILER} -std=c++14 -fsyntax-only -I ${SOURCE_DIR} -I ${BINARY_DIR}/generated ${src}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "[^\n]*(error|warning):[^\n]*" said "${err}")
  set(first "")
  set(others "")
  foreach(line IN LISTS said)
    if(first STREQUAL "")
      set(first "${line}")
    endif()
    if(NOT line MATCHES "api/commands/cxx17\\.h:")
      list(APPEND others "${line}")
    endif()
  endforeach()
  if(rc EQUAL 0 OR NOT first MATCHES "scene engine: these headers need C\\+\\+17 \\(-std=c\\+\\+17\\)" OR others)
    message(SEND_ERROR "${src}: a C++14 compile must stop at the guard's line and say nothing else:\n${err}")
    math(EXPR bad "${bad} + 1")
  endif()
endforeach()
list(LENGTH sources n)
if(bad EQUAL 0)
  message(STATUS "${n} C++14 compiles, each stopped by the guard alone")
endif()
