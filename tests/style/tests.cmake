orvanta_add_tests(LIBS orvanta_style)
# tst_subtitle_sources bounds the GUI heartbeat while a named sample is a FIFO, a device link or a folder.
orvanta_timed_tests(tst_subtitle_sources)
