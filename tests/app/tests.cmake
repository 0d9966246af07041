# The start-up tests run the real program: they find it through ORVANTA_BINARY.
if(TARGET Orvanta)
  orvanta_add_tests(LIBS orvanta_app ENV "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
  if(TARGET tst_app_startup)
    add_dependencies(tst_app_startup Orvanta)
  endif()
else()
  orvanta_add_tests(LIBS orvanta_app)
endif()
