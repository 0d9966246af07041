orvanta_add_tests(LIBS orvanta_tutorial)
# tst_tutorial_store bounds the GUI heartbeat while tutorial.json is a FIFO, a device link or a folder.
orvanta_timed_tests(tst_tutorial_store)
