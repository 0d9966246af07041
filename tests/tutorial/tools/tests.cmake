orvanta_add_tests(LIBS orvanta_tutorial_tools orvanta_mcp_server)
add_dependencies(${ORVANTA_TESTS_TARGET} Orvanta orvanta-mcp)
# The desktop test drives the real programs: Orvanta under Xvfb and orvanta-mcp as the client's pipe.
set_property(TEST tst_tutorial_tools_desktop APPEND PROPERTY ENVIRONMENT
  "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>" "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
# tst_tutorial_tools bounds how soon a tool refuses a path it must not wait on (a FIFO), and the
# GUI heartbeat while a big tutorial.json is read and written; the desktop test how soon another
# client is answered meanwhile.
orvanta_timed_functions(tst_tutorial_tools assetSourcesRefused bigTutorialIsReadOffTheGuiThread
  bigTutorialIsWrittenOffTheGuiThread)
orvanta_timed_functions(tst_tutorial_tools_desktop bigTutorialEditsLeaveOtherClientsAnswered
  largeAssetLeavesOtherClientsAnswered)
