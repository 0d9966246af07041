# The start-up tests run the real program: they find it through ORVANTA_BINARY.
orvanta_add_tests(LIBS orvanta_app ENV "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
add_dependencies(tst_app_startup Orvanta)
add_dependencies(tst_app_theme Orvanta)
