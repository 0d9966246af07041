orvanta_add_tests(LIBS orvanta_sidecar ENV "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
# The stdio test drives the real program.
add_dependencies(tst_sidecar_stdio orvanta-mcp)
add_dependencies(tst_sidecar_hostile orvanta-mcp)
