orvanta_add_tests(LIBS orvanta_ui_overlays Qt6::DBus)
# tst_overlays_x11 reads colours back from the screen of its own X server with a window manager
# and a compositing manager coming and going, and tst_subtitle_overlay reads the captions back
# from such a screen: nothing of it is shared and they wait for what they read, so they run
# beside other tests.
# tst_overlay_backdrop bounds the GUI heartbeat while whole 4K screens are read.
orvanta_timed_tests(tst_overlay_backdrop)
# The control bar is placed and kept on its screen: one full-HD offscreen screen, as on a desktop.
set_tests_properties(tst_controlbar PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/offscreen-1920x1080.json;ORVANTA_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
