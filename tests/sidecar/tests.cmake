orvanta_add_tests(LIBS orvanta_sidecar ENV "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
add_dependencies(${ORVANTA_TESTS_TARGET} orvanta-mcp)
# The stdio test drives the real program.
