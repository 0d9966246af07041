# The works library page with its trash and cards, and the review page, on private X servers.
orvanta_add_tests(LIBS orvanta_ui_library)
# tst_recording_detail_theme asserts a bound on the GUI heartbeat.
set_tests_properties(tst_recording_detail_theme PROPERTIES RUN_SERIAL TRUE)
# Playback through GStreamer: position and pause are judged on a player that needs the machine's
# attention, so these run alone.
set_tests_properties(tst_recording_detail_player tst_review_view PROPERTIES RUN_SERIAL TRUE)
# tst_library_heartbeat asserts a bound on the GUI heartbeat.
set_tests_properties(tst_library_heartbeat PROPERTIES RUN_SERIAL TRUE)
# tst_recording_detail_tabs asserts a bound on the GUI heartbeat while plans and keyframes load.
set_tests_properties(tst_recording_detail_tabs PROPERTIES RUN_SERIAL TRUE)
