# Installs the build into a scratch prefix, builds the example client of
# doc/example as an outside project against the installed package
# (find_package(veltron), veltron::core) and runs it on the demo program.
#   cmake -DSOURCE_DIR=<source> -DBUILD_DIR=<build> -DWORK_DIR=<scratch folder>
#         [-DCLIENT_COMPILER=<c++>] [-DCLIENT_CXX_FLAGS=...] [-DCLIENT_LINK_FLAGS=...] -P package_check.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix"
  RESULT_VARIABLE installed OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "the build did not install:\n${errors}")
endif()
set(client_options)
if(CLIENT_COMPILER)
  list(APPEND client_options "-DCMAKE_CXX_COMPILER=${CLIENT_COMPILER}")
endif()
list(APPEND client_options "-DCMAKE_CXX_FLAGS=${CLIENT_CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CLIENT_LINK_FLAGS}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/doc/example" -B "${WORK_DIR}/client" "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix"
    ${client_options}
  RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the example client did not configure against the package:\n${errors}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/client"
  RESULT_VARIABLE built OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the example client did not build:\n${log}")
endif()
execute_process(
  COMMAND "${WORK_DIR}/client/crt_report" "${SOURCE_DIR}/examples/BP7DEMO.EXE" "${SOURCE_DIR}/examples/PLAIN.EXE"
  RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE "${WORK_DIR}")
set(expected "BP7DEMO.EXE: overflows from 266 MHz\n")
string(FIND "${out}" "${expected}" found)
string(FIND "${out}" "PLAIN.EXE: no CRT unit to repair" plain)
if(NOT ran EQUAL 0 OR found EQUAL -1 OR plain EQUAL -1)
  message(FATAL_ERROR "the example client said (exit ${ran}):\n${out}")
endif()
message(STATUS "the example client built against the installed package:\n${out}")
