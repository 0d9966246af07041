orvanta_add_tests(LIBS orvanta_compose_tools orvanta_tutorial_tools orvanta_mcp_server orvanta_database TIMEOUT 300)
add_dependencies(${ORVANTA_TESTS_TARGET} Orvanta orvanta-mcp)
# The desktop test drives the real programs: Orvanta under Xvfb and orvanta-mcp as the clients' pipes.
set_property(TEST tst_compose_tools_desktop APPEND PROPERTY ENVIRONMENT
  "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>" "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
# tst_review_notes bounds the GUI heartbeat while review.json is a FIFO, a device link or a folder;
# tst_compose_order while compose and its completion read a 30 MiB tutorial.json.
orvanta_timed_tests(tst_review_notes)
orvanta_timed_functions(tst_compose_order bigTutorialHoldsNeitherRequestNorCompletion)
