orvanta_add_tests(LIBS orvanta_update)
target_compile_definitions(tst_Minisign PRIVATE ORVANTA_VERIFY_LIBRARY="$<TARGET_FILE:orvanta_update_verify>")
# The stand-in program that the installation test runs: update service, instance guard, teardown.
add_executable(update_install_child ${CMAKE_CURRENT_LIST_DIR}/UpdateInstallChild.cpp)
target_link_libraries(update_install_child PRIVATE orvanta_update orvanta_app)
orvanta_warnings(update_install_child)
add_dependencies(tst_UpdateInstall update_install_child)
target_compile_definitions(tst_UpdateInstall PRIVATE UPDATE_INSTALL_CHILD="$<TARGET_FILE:update_install_child>")
