# Runs the shader embedding on SHADER_DIR and passes when it fails with EXPECTED in its message.
# cmake -DEMBED=... -DSHADER_DIR=... -DOUT_DIR=... -DEXPECTED=... -P embed_expect_failure.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSHADER_DIR=${SHADER_DIR} -DOUT_DIR=${OUT_DIR} -P ${EMBED}
  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
# CMake wraps long messages; compare with single spaces.
string(REGEX REPLACE "[ \t\r\n]+" " " error "${error}")
if(result EQUAL 0)
  message(FATAL_ERROR "the embedding succeeded; expected it to stop with: ${EXPECTED}")
endif()
string(FIND "${error}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the embedding stopped without saying: ${EXPECTED}\nit said: ${error}")
endif()
