orvanta_add_tests(LIBS orvanta_style_tools orvanta_mcp_server)
add_dependencies(${ORVANTA_TESTS_TARGET} Orvanta orvanta-mcp)
# The desktop test drives the real programs: Orvanta under Xvfb and orvanta-mcp as the client's pipe.
set_property(TEST tst_style_tools_desktop APPEND PROPERTY ENVIRONMENT
  "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>" "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
# tst_style_analyze bounds how long the analysis takes to end once its client is gone, and how
# long the GUI thread is held meanwhile; the desktop test how soon another client is answered
# during an analysis.
orvanta_timed_tests(tst_style_analyze)
orvanta_timed_functions(tst_style_tools_desktop analyzeAtScaleKeepsTheProgramResponsive)
