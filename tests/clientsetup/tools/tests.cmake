orvanta_add_tests(LIBS orvanta_clientsetup_tools orvanta_mcp_server)
add_dependencies(${ORVANTA_TESTS_TARGET} Orvanta orvanta-mcp)
# The desktop test drives the real programs: Orvanta under Xvfb and orvanta-mcp as the client's pipe.
set_property(TEST tst_clientsetup_desktop APPEND PROPERTY ENVIRONMENT
  "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>" "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>"
  "ORVANTA_BUILD_DIR=${PROJECT_BINARY_DIR}" "ORVANTA_CMAKE=${CMAKE_COMMAND}")
