orvanta_add_tests(LIBS orvanta_mcp_server)
# tst_mcp_bridge bounds how long another client's call waits while one floods the bridge.
orvanta_timed_functions(tst_mcp_bridge unreadRepliesPauseReading)
