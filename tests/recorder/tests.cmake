orvanta_add_tests(LIBS orvanta_recorder)
# The recorder pulls compile definitions (-D_REENTRANT from the C libraries) that the shared
# test header cache was not built with; compile these tests without it rather than warn.
file(GLOB _recorder_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tst_*.cpp)
foreach(_src ${_recorder_tests})
  get_filename_component(_name ${_src} NAME_WE)
  set_target_properties(${_name} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endforeach()
