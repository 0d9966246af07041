# The export dialog, the subtitle review panel and the script alignment dialog, under their own X
# server, with the real ffmpeg (and the export tests' fake one), orvanta.db and a loopback mock of
# the chat-completion service; the cut review panel and its transcript view over orvanta.db.
orvanta_add_tests(LIBS orvanta_ui_cut TIMEOUT 600)
# tst_subtitle_review asserts a bound on the GUI heartbeat.
orvanta_timed_tests(tst_subtitle_review)
# tst_cut_review_heartbeat asserts a bound on the GUI heartbeat.
orvanta_timed_tests(tst_cut_review_heartbeat)
# tst_cut_review_edits asserts a bound on the GUI heartbeat during a re-analysis.
orvanta_timed_functions(tst_cut_review_edits reanalysis)
