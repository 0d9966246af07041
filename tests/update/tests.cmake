orvanta_add_tests(LIBS orvanta_update)
target_compile_definitions(tst_Minisign PRIVATE ORVANTA_VERIFY_LIBRARY="$<TARGET_FILE:orvanta_update_verify>")
