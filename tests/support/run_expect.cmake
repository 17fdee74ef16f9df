# Runs PROGRAM with ARGS and passes only when it exits with 0 and its output
# matches EXPECT (and its error output EXPECT_ERR, when given): ctest's own
# output check alone would let a crash after the line, or a sanitizer's
# report, pass.
#   cmake -DPROGRAM=... "-DARGS=..." "-DEXPECT=..." ["-DEXPECT_ERR=..."] -P run_expect.cmake
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${rc}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "${PROGRAM} did not print what was expected: ${EXPECT}")
endif()
if(NOT "${EXPECT_ERR}" STREQUAL "" AND NOT err MATCHES "${EXPECT_ERR}")
  message(FATAL_ERROR "${PROGRAM} did not write what was expected: ${EXPECT_ERR}")
endif()
