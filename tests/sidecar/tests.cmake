orvanta_add_tests(LIBS orvanta_sidecar ENV "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
# The stdio test drives the real program.
if(TARGET tst_sidecar_stdio AND TARGET orvanta-mcp)
  add_dependencies(tst_sidecar_stdio orvanta-mcp)
endif()
