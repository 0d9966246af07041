orvanta_add_tests(LIBS orvanta_recorder)
# These record in real time, and hold two of CTest's slots for it; tst_recording_service also
# bounds how late a stop may come.
set_tests_properties(tst_capture_recording tst_recording_crash tst_recording_sync PROPERTIES PROCESSORS 2)
orvanta_timed_tests(tst_recording_service)
