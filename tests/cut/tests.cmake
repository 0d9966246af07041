orvanta_add_tests(LIBS orvanta_cut)
# tst_export_service runs many ffmpeg exports of real clips: about a minute on a quiet machine,
# four or five times that when every CPU is taken.
set_tests_properties(tst_export_service PROPERTIES TIMEOUT 900)
# tst_export_frames makes eighteen small sources and exports each in a few ways: about a minute when quiet.
set_tests_properties(tst_export_frames PROPERTIES TIMEOUT 900)
# tst_export_containers makes five small sources in other containers and exports eight times: well
# under a minute when quiet.
set_tests_properties(tst_export_containers PROPERTIES TIMEOUT 900)
# Both bound how soon a failure is reported; tst_export_service also bounds the GUI heartbeat while
# an export's work folder of thousands of files goes.
orvanta_timed_functions(tst_export_service failedSegmentStopsTheOthers bigWorkFolderGoesOffTheWindowThread)
orvanta_timed_tests(tst_retake_detector)
