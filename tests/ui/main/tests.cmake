# tst_mainwindow_desktop runs the real program on private X servers: it finds it through
# ORVANTA_BINARY.
orvanta_add_tests(LIBS orvanta_ui_main ENV "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
add_dependencies(tst_mainwindow_desktop Orvanta orvanta-mcp)
# tst_mainwindow_shell asserts a bound on the GUI heartbeat; tst_mainwindow_desktop moves the
# pointer and grabs whole screens.
set_tests_properties(tst_mainwindow_shell tst_mainwindow_desktop PROPERTIES RUN_SERIAL TRUE)
