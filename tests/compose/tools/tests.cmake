orvanta_add_tests(LIBS orvanta_compose_tools orvanta_mcp_server orvanta_database TIMEOUT 300)
# The desktop test drives the real programs: Orvanta under Xvfb and orvanta-mcp as the clients' pipes.
add_dependencies(tst_compose_tools_desktop Orvanta orvanta-mcp)
set_property(TEST tst_compose_tools_desktop APPEND PROPERTY ENVIRONMENT
  "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>" "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
