orvanta_add_tests(LIBS orvanta_update)
add_dependencies(${ORVANTA_TESTS_TARGET} update_install_child)
target_compile_definitions(${ORVANTA_TESTS_TARGET} PRIVATE ORVANTA_VERIFY_LIBRARY="$<TARGET_FILE:orvanta_update_verify>")
# The stand-in program that the installation test runs: update service, instance guard, teardown.
add_executable(update_install_child ${CMAKE_CURRENT_LIST_DIR}/UpdateInstallChild.cpp)
target_link_libraries(update_install_child PRIVATE orvanta_update orvanta_app)
orvanta_warnings(update_install_child)
target_compile_definitions(${ORVANTA_TESTS_TARGET} PRIVATE UPDATE_INSTALL_CHILD="$<TARGET_FILE:update_install_child>")
