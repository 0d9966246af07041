# tst_mainwindow_desktop runs the real program on private X servers: it finds it through
# ORVANTA_BINARY.
orvanta_add_tests(LIBS orvanta_ui_main ENV "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
add_dependencies(${ORVANTA_TESTS_TARGET} Orvanta orvanta-mcp)
# tst_mainwindow_shell asserts a bound on the GUI heartbeat; tst_mainwindow_desktop moves the
# pointer and grabs whole screens.
set_tests_properties(tst_mainwindow_shell tst_mainwindow_desktop PROPERTIES RUN_SERIAL TRUE)
# tst_recording_road records the whole screen of its own X server, presses global keys and
# starts and kills a tray: run it alone, with time for a busy machine.
set_tests_properties(tst_recording_road PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
# tst_mainwindow_aitasks records whole screens of its own X server and bounds the GUI heartbeat
# while the tasks after a recording run.
set_tests_properties(tst_mainwindow_aitasks PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
# tst_live_subtitles records the whole screen of its own X server with PulseAudio, a keyring and
# loopback mocks of the speech cloud, and presses the global start/stop key: run it alone.
set_tests_properties(tst_live_subtitles PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
# tst_capture_sources records its own X server's screen, drags, clicks and presses keys with
# xdotool and reads the screen back: run it alone, with time for a busy machine.
set_tests_properties(tst_capture_sources PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
# tst_recording_on_screen records the whole screen of its own X server over terminals it places
# and activates with xdotool, and reads the screen and the recorded frames back: run it alone.
set_tests_properties(tst_recording_on_screen PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
# tst_mainwindow_hotkey_change records the whole screen of its own X server and presses global
# keys with xdotool: run it alone.
set_tests_properties(tst_mainwindow_hotkey_change PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
# tst_capture_window_gone records its own X server's screen and drags with xdotool: run it alone.
set_tests_properties(tst_capture_window_gone PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
# tst_ripple_scaled records its own X server's screen, scaled by 1.5, and clicks with xdotool.
set_tests_properties(tst_ripple_scaled PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
# tst_canvas_live records its own X server's screen and drags with xdotool: run it alone.
set_tests_properties(tst_canvas_live PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
# tst_overlays_over_fullscreen records its own X server's screen under a full-screen terminal and
# presses keys and clicks with xdotool: run it alone.
set_tests_properties(tst_overlays_over_fullscreen PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
# tst_overlays_composited runs xcompmgr on its own X server, records its screen and presses keys
# and clicks with xdotool: run it alone.
set_tests_properties(tst_overlays_composited PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
# tst_mainwindow_keyring asserts a bound on the GUI heartbeat while the keyring stays silent.
set_tests_properties(tst_mainwindow_keyring PROPERTIES RUN_SERIAL TRUE)
# tst_recording_states records from a scripted screen capture on its own X server with a tray.
set_tests_properties(tst_recording_states PROPERTIES TIMEOUT 600)
# tst_home_snapshot_recording records the whole screen of its own X server: run it alone.
set_tests_properties(tst_home_snapshot_recording PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
