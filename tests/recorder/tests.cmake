orvanta_add_tests(LIBS orvanta_recorder)
# These measure real-time pacing and durations.
orvanta_timed_tests(tst_recording_service tst_capture_recording tst_recording_crash tst_recording_sync)
