# The capture and geometry tests make their capturers through the platform's factories.
orvanta_add_tests(LIBS orvanta_platform orvanta_platform_x11 orvanta_platform_session orvanta_platform_widgets)
# Pacing is measured in real time.
orvanta_timed_functions(tst_capture_x11 firstFrameComesAtOnceAndAStillScreenSendsNoMore
  followedWindowIsTrackedUntilItCloses)
