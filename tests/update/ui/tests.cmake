# The update's badge, About card and tray entry in process under their own X server, on real
# update services against the loopback mock update server with a key made by minisign.
orvanta_add_tests(LIBS orvanta_update_ui orvanta_ui_settings orvanta_ui_overlays orvanta_update)
add_dependencies(${ORVANTA_TESTS_TARGET} Orvanta)
# tst_update_heartbeat asserts a bound on the GUI heartbeat through a 200 MiB download.
orvanta_timed_tests(tst_update_heartbeat)
# tst_update_ui_desktop drives the real program under its own X server.
set_property(TEST tst_update_ui_desktop APPEND PROPERTY ENVIRONMENT "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
