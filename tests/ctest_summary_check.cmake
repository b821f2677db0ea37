# Configures a scratch build whose corpus folder does not exist and runs its
# corpus folder test there: ctest's summary of the tests that did not run
# must name that folder.
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch folder> -P ctest_summary_check.cmake
set(missing "${WORK_DIR}/no-corpus-here")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" "-DVELTRON_CORPUS_DIR=${missing}"
          -DVELTRON_BUILD_BENCH=OFF
  RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the scratch build did not configure:\n${errors}")
endif()
execute_process(
  COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}/build" -R "^Corpus\\.FolderTheSkippedTestsRead"
  OUTPUT_VARIABLE summary ERROR_VARIABLE summary)
file(REMOVE_RECURSE "${WORK_DIR}")
string(FIND "${summary}" "The following tests did not run:" list)
string(FIND "${summary}" "${missing} (Skipped)" named)
if(list EQUAL -1 OR named LESS list)
  message(FATAL_ERROR "ctest's summary does not name the missing folder ${missing}:\n${summary}")
endif()
message(STATUS "ctest's summary names ${missing}")
