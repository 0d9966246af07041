orvanta_add_tests(LIBS orvanta_ui_cut)
# tst_cut_review_heartbeat asserts a bound on the GUI heartbeat.
set_tests_properties(tst_cut_review_heartbeat PROPERTIES RUN_SERIAL TRUE)
