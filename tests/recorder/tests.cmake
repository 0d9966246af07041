orvanta_add_tests(LIBS orvanta_recorder)
# These measure real-time pacing and durations: run them alone so a loaded machine does not
# starve their timers.
set_tests_properties(tst_recording_service tst_capture_recording tst_recording_crash tst_recording_sync PROPERTIES RUN_SERIAL TRUE)
