# The works library page with its trash and cards, and the review page, on private X servers.
orvanta_add_tests(LIBS orvanta_ui_library)
# tst_library_heartbeat asserts a bound on the GUI heartbeat.
set_tests_properties(tst_library_heartbeat PROPERTIES RUN_SERIAL TRUE)
# tst_recording_detail_theme asserts a bound on the GUI heartbeat.
set_tests_properties(tst_recording_detail_theme PROPERTIES RUN_SERIAL TRUE)
