orvanta_add_tests(LIBS orvanta_mcp_host)
add_dependencies(${ORVANTA_TESTS_TARGET} orvanta-mcp Orvanta)
# The end-to-end tests drive the real programs.
set_property(TEST tst_mcp_host_e2e APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
set_property(TEST tst_mcp_host_desktop APPEND PROPERTY ENVIRONMENT "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
