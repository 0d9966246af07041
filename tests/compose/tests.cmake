orvanta_add_tests(LIBS orvanta_compose)
# tst_compose_service bounds the GUI heartbeat while a voice path holds a FIFO, a device or a folder,
# and while a work folder of thousands of files goes; tst_compose_output bounds how long a job waits once a segment hangs.
orvanta_timed_functions(tst_compose_service narrationErrors bigWorkFolderGoesOffTheWindowThread)
orvanta_timed_functions(tst_compose_output failedSegmentStopsTheOthers)
