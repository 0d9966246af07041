orvanta_add_tests(LIBS orvanta_mcp_tools orvanta_mcp_server orvanta_tutorial_tools)
add_dependencies(${ORVANTA_TESTS_TARGET} Orvanta orvanta-mcp)
# The end-to-end test drives the real desktop program and sidecar under Xvfb and PulseAudio.
set_property(TEST tst_mcp_recording_e2e APPEND PROPERTY ENVIRONMENT
  "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>" "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
# It records in real time, and holds two of CTest's slots for it.
set_tests_properties(tst_mcp_recording_e2e PROPERTIES PROCESSORS 2)
# tst_step_recorder bounds the GUI heartbeat through a take on a 30 MiB tutorial.json.
orvanta_timed_functions(tst_step_recorder bigTutorialKeepsTheGuiThreadFree)
