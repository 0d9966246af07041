orvanta_add_tests(LIBS orvanta_mcp_server)
# The end-to-end host test drives the real orvanta-mcp program.
if(TARGET tst_mcp_host_e2e AND TARGET orvanta-mcp)
  add_dependencies(tst_mcp_host_e2e orvanta-mcp)
  set_property(TEST tst_mcp_host_e2e APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
endif()
