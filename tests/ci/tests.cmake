# The scripts that judge a test run (scripts/run-tests.sh, rerun-timed.sh, idle.sh and the
# sanitizer step's helpers), tried on small CTest projects of fake tests: shell scripts that
# report as QtTest tests do.
foreach(test tst_ci_rerun tst_ci_idle tst_ci_named tst_ci_skips tst_ci_functions)
  add_test(NAME ${test} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${test}.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(${test} PROPERTIES TIMEOUT 600)
endforeach()
orvanta_timed_tests(tst_ci_idle)
# tst_time_bound: the checks after a failed ORVANTA_TIME_BOUND are judged in the same run;
# tst_test_selection: a file's functions run as ORVANTA_TEST_ONLY and ORVANTA_TEST_EXCEPT say.
orvanta_add_tests()
