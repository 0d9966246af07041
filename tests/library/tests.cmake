# The catalog test counts the statements of a listing through SQLite's own trace hook.
find_package(SQLite3 REQUIRED)
orvanta_add_tests(LIBS orvanta_library SQLite::SQLite3)
# A real recording under Xvfb and PulseAudio: run it alone so a loaded machine does not starve it.
set_tests_properties(tst_recording_history PROPERTIES RUN_SERIAL TRUE)
