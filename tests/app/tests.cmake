# The start-up tests run the real program: they find it through ORVANTA_BINARY.
orvanta_add_tests(LIBS orvanta_app ENV "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
add_dependencies(${ORVANTA_TESTS_TARGET} Orvanta orvanta-mcp)
# tst_review_notes_event waits for the event through the real orvanta-mcp.
set_property(TEST tst_review_notes_event APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
# tst_mcp_shell_wiring joins the window and the MCP host in its process; the AI client is the
# real orvanta-mcp. It records whole screens of its own X server and waits for events, so it runs
# beside other tests.
set_property(TEST tst_mcp_shell_wiring APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
set_tests_properties(tst_mcp_shell_wiring PROPERTIES TIMEOUT 600)
# tst_mcp_panel shows the MCP page in its process with real orvanta-mcp clients, and bounds the
# GUI heartbeat while eight of them call.
set_property(TEST tst_mcp_panel APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
orvanta_timed_functions(tst_mcp_panel eightBusyClientsKeepTheWindowResponsive TIMEOUT 600)
# tst_settings_runtime_consent asks the real orvanta-mcp's calls through the consent dialog on its
# own X server, over a full-screen xterm; it records whole screens.
set_property(TEST tst_settings_runtime_consent APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
set_tests_properties(tst_settings_runtime_consent PROPERTIES TIMEOUT 600)
# tst_recording_road_ai records whole screens of its own X server from the home page and through
# the real orvanta-mcp, and presses Esc with xdotool; nothing of it is shared, so it runs beside
# other tests.
set_property(TEST tst_recording_road_ai APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
set_tests_properties(tst_recording_road_ai PROPERTIES TIMEOUT 600)
# tst_app_singleinstance bounds how soon a start gives up on a socket that cannot answer.
orvanta_timed_tests(tst_app_singleinstance)
# tst_app_startup_time bounds the time from the real program's start to its window's first paint
# while the keyring and the login manager never answer.
orvanta_timed_tests(tst_app_startup_time)
# tst_app_settings_files starts the real program on hand-made settings files and asks it through
# the real orvanta-mcp; it bounds how soon get_status is answered while a FIFO stands there, and
# reads the notice about damaged settings files over AT-SPI on a D-Bus session of its own.
set_property(TEST tst_app_settings_files APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
orvanta_timed_functions(tst_app_settings_files dataFolderFilesHoldNothing updateSettingsFifoHoldsNothing)
# tst_quit_on_signals ends the real program with SIGTERM, SIGINT, SIGHUP and SIGKILL while an AI
# client (the real orvanta-mcp) records the whole screen of its own X server with PulseAudio,
# starts it again and reads its library; it records in real time, and holds two of CTest's slots.
set_property(TEST tst_quit_on_signals APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
set_tests_properties(tst_quit_on_signals PROPERTIES PROCESSORS 2 TIMEOUT 600)
# tst_app_data_folder starts the real program on data folders that are not as it wrote them (a
# full tmpfs in its own mount namespace, FIFOs, folders and links at its files' names), reads the
# window over AT-SPI and asks through the real orvanta-mcp.
set_property(TEST tst_app_data_folder APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
set_tests_properties(tst_app_data_folder PROPERTIES TIMEOUT 600)
