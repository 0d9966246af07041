orvanta_add_tests(LIBS orvanta_mcp_host)
# The end-to-end tests drive the real programs.
add_dependencies(tst_mcp_host_e2e orvanta-mcp)
set_property(TEST tst_mcp_host_e2e APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
add_dependencies(tst_mcp_host_desktop Orvanta)
set_property(TEST tst_mcp_host_desktop APPEND PROPERTY ENVIRONMENT "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
