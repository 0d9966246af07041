orvanta_add_tests(LIBS orvanta_mcp_server)
# The end-to-end host test drives the real orvanta-mcp program.
if(TARGET tst_mcp_host_e2e AND TARGET orvanta-mcp)
  add_dependencies(tst_mcp_host_e2e orvanta-mcp)
  set_property(TEST tst_mcp_host_e2e APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
endif()
# The desktop-program host test runs the real Orvanta program.
if(TARGET tst_mcp_host_desktop AND TARGET Orvanta)
  add_dependencies(tst_mcp_host_desktop Orvanta)
  set_property(TEST tst_mcp_host_desktop APPEND PROPERTY ENVIRONMENT "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
endif()
