# The speech dialogs run under their own X server; the settings tests bring a private D-Bus
# session with a keyring.
orvanta_add_tests(LIBS orvanta_ui_speech)
# tst_speech_reference asserts a bound on the GUI heartbeat.
set_tests_properties(tst_speech_reference PROPERTIES RUN_SERIAL TRUE)
