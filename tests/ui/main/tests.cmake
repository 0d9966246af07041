# tst_mainwindow_desktop runs the real program on private X servers: it finds it through
# ORVANTA_BINARY.
orvanta_add_tests(LIBS orvanta_ui_main ENV "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
add_dependencies(${ORVANTA_TESTS_TARGET} Orvanta orvanta-mcp)
# tst_mainwindow_shell asserts a bound on the GUI heartbeat.
orvanta_timed_functions(tst_mainwindow_shell importProbeNeverLeavesTheFile switchingPagesKeepsTheGuiResponsive)
# tst_recording_road records the whole screen of its own X server, presses global keys and
# starts and kills a tray, and bounds the GUI heartbeat through twenty pauses, with time for a busy
# machine.
orvanta_timed_functions(tst_recording_road aRecordingAndTwentyPausesKeepTheGuiResponsive TIMEOUT 900)
# tst_mainwindow_aitasks records whole screens of its own X server and bounds the GUI heartbeat
# while the tasks after a recording run.
orvanta_timed_functions(tst_mainwindow_aitasks userRecordingRunsTheChainAndTheGuiStaysResponsive TIMEOUT 600)
# tst_live_subtitles records the whole screen of its own X server with PulseAudio, a keyring and
# loopback mocks of the speech cloud, presses the global start/stop key and bounds the GUI
# heartbeat while the captions grow.
orvanta_timed_functions(tst_live_subtitles demoCaptionsFollowTheRecording TIMEOUT 900)
# tst_capture_sources records its own X server's screen, drags, clicks and presses keys with
# xdotool, reads the screen back and bounds the GUI heartbeat, with time for a busy machine.
orvanta_timed_functions(tst_capture_sources badgesRipplesAndCanvasOverAFullScreenRecording TIMEOUT 900)
# tst_recording_world_changes records the whole screen of its own X server with PulseAudio onto a
# tmpfs of its own mount namespace (as root), fills it, switches the default microphone, clicks
# with xdotool and bounds how long the stops take.
orvanta_timed_tests(tst_recording_world_changes TIMEOUT 600)
# tst_mainwindow_keyring asserts a bound on the GUI heartbeat while the keyring stays silent.
orvanta_timed_functions(tst_mainwindow_keyring asrLabelOpensTheDialogAtOnce silentKeyringHoldsNothingAndIsAskedOnce)
# tst_desktop_snapshot bounds how long a snapshot of the desktop takes.
orvanta_timed_tests(tst_desktop_snapshot)

# The tests below move the pointer, press keys, record or read back the screens of their own X
# servers, with their own window manager, compositing manager and terminals: nothing of it is
# shared and they wait for events, not times, so they run beside other tests, with time for a
# busy machine.
# tst_mainwindow_desktop moves the pointer and grabs whole screens.
# tst_recording_on_screen records the whole screen over terminals it places and activates with
# xdotool, and reads the screen and the recorded frames back.
set_tests_properties(tst_recording_on_screen PROPERTIES TIMEOUT 600)
# tst_mainwindow_hotkey_change records the whole screen and presses global keys with xdotool.
set_tests_properties(tst_mainwindow_hotkey_change PROPERTIES TIMEOUT 600)
# tst_capture_window_gone records the screen and drags with xdotool.
set_tests_properties(tst_capture_window_gone PROPERTIES TIMEOUT 600)
# tst_ripple_scaled records the screen, scaled by 1.5, and clicks with xdotool.
set_tests_properties(tst_ripple_scaled PROPERTIES TIMEOUT 600)
# tst_canvas_live records the screen and drags with xdotool.
set_tests_properties(tst_canvas_live PROPERTIES TIMEOUT 600)
# tst_overlays_over_fullscreen records the screen under a full-screen terminal and presses keys
# and clicks with xdotool.
set_tests_properties(tst_overlays_over_fullscreen PROPERTIES TIMEOUT 600)
# tst_overlays_composited runs xcompmgr, records the screen and presses keys and clicks with
# xdotool.
set_tests_properties(tst_overlays_composited PROPERTIES TIMEOUT 600)
# tst_recording_states records from a scripted screen capture with a tray.
set_tests_properties(tst_recording_states PROPERTIES TIMEOUT 600)
# tst_home_snapshot_recording records the whole screen.
set_tests_properties(tst_home_snapshot_recording PROPERTIES TIMEOUT 600)
# tst_unavailable_start runs the real program under its own X server with orvanta-mcp as a client.
set_property(TEST tst_unavailable_start APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
