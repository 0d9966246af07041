# The start-up tests run the real program: they find it through ORVANTA_BINARY.
orvanta_add_tests(LIBS orvanta_app ENV "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
add_dependencies(tst_app_startup Orvanta)
add_dependencies(tst_app_theme Orvanta)
# tst_review_notes_event waits for the event through the real orvanta-mcp.
add_dependencies(tst_review_notes_event orvanta-mcp)
set_property(TEST tst_review_notes_event APPEND PROPERTY ENVIRONMENT "ORVANTA_MCP_BINARY=$<TARGET_FILE:orvanta-mcp>")
