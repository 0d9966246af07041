# The works library page, its trash and its cards, on a private X server.
orvanta_add_tests(LIBS orvanta_ui_library)
# tst_library_heartbeat asserts a bound on the GUI heartbeat.
set_tests_properties(tst_library_heartbeat PROPERTIES RUN_SERIAL TRUE)
