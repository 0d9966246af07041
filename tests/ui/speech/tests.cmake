# The speech dialogs run under their own X server; the settings tests bring a private D-Bus
# session with a keyring.
orvanta_add_tests(LIBS orvanta_ui_speech)
# tst_speech_reference asserts a bound on the GUI heartbeat.
orvanta_timed_tests(tst_speech_reference)
