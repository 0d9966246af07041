orvanta_add_tests(LIBS orvanta_platform_session)
# tst_autostart_entry bounds the GUI heartbeat while the entry is a FIFO, a device link or a folder.
orvanta_timed_tests(tst_autostart_entry)
