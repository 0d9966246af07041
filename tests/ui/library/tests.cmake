orvanta_add_tests(LIBS orvanta_ui_library)
# tst_recording_detail_theme asserts a bound on the GUI heartbeat.
set_tests_properties(tst_recording_detail_theme PROPERTIES RUN_SERIAL TRUE)
