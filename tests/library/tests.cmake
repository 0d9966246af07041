# The catalog test counts the statements of a listing through SQLite's own trace hook.
find_package(SQLite3 REQUIRED)
orvanta_add_tests(LIBS orvanta_library SQLite::SQLite3)
# A real recording under Xvfb and PulseAudio, whose length is judged in real time.
orvanta_timed_tests(tst_recording_history)
