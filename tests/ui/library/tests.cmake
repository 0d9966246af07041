# The works library page with its trash and cards, and the review page, on private X servers.
orvanta_add_tests(LIBS orvanta_ui_library)
# tst_recording_detail_theme asserts a bound on the GUI heartbeat.
orvanta_timed_tests(tst_recording_detail_theme)
# Playback through GStreamer: position and pause are judged on a player that needs the machine's
# attention.
orvanta_timed_tests(tst_recording_detail_player tst_review_view)
# tst_library_heartbeat asserts a bound on the GUI heartbeat.
orvanta_timed_tests(tst_library_heartbeat)
# tst_review_marks asserts a bound on the GUI heartbeat while a big tutorial is read and marked.
orvanta_timed_functions(tst_review_marks bigTutorialKeepsTheWindowResponsive)
# tst_recording_detail_tabs asserts a bound on the GUI heartbeat while plans and keyframes load.
orvanta_timed_functions(tst_recording_detail_tabs keyframeCards)
