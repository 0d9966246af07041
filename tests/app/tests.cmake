# The start-up tests run the real program: they find it through ORVANTA_BINARY.
if(TARGET Orvanta)
  orvanta_add_tests(LIBS orvanta_app ENV "ORVANTA_BINARY=$<TARGET_FILE:Orvanta>")
  if(TARGET tst_app_startup)
    add_dependencies(tst_app_startup Orvanta)
  endif()
else()
  orvanta_add_tests(LIBS orvanta_app)
endif()

# orvanta_app brings -D_REENTRANT from the pkg-config libraries, which the shared test
# precompiled header was built without; compile these tests without it instead of warning.
file(GLOB app_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tst_*.cpp)
foreach(src ${app_tests})
  get_filename_component(test_name ${src} NAME_WE)
  set_target_properties(${test_name} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endforeach()
