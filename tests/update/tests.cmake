orvanta_add_tests(LIBS orvanta_update)
# tst_ReleaseApply checks the archive that scripts/release-archive.sh makes of this build.
add_dependencies(${ORVANTA_TESTS_TARGET} update_install_child Orvanta orvanta-mcp)
target_compile_definitions(${ORVANTA_TESTS_TARGET} PRIVATE ORVANTA_VERIFY_LIBRARY="$<TARGET_FILE:orvanta_update_verify>")
# The stand-in program that the installation test runs: update service, instance guard, teardown.
add_executable(update_install_child ${CMAKE_CURRENT_LIST_DIR}/UpdateInstallChild.cpp)
target_link_libraries(update_install_child PRIVATE orvanta_update orvanta_app)
orvanta_warnings(update_install_child)
target_compile_definitions(${ORVANTA_TESTS_TARGET} PRIVATE UPDATE_INSTALL_CHILD="$<TARGET_FILE:update_install_child>")
# The release archive and the install it is made from (a script: it needs Orvanta and orvanta-mcp built).
add_test(NAME release_install
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/release-install.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
set_tests_properties(release_install PROPERTIES TIMEOUT 300)
set_property(TEST tst_ReleaseApply APPEND PROPERTY ENVIRONMENT "ORVANTA_BUILD_DIR=${PROJECT_BINARY_DIR}")
# tst_ReleaseApply bounds the GUI heartbeat while program trees of thousands of files are removed.
orvanta_timed_functions(tst_ReleaseApply bigTreesGoOffTheGuiThread)
# tst_ProgramBinding starts the program against a signature-check library that lacks the check.
add_library(wrong_update_verify SHARED ${CMAKE_CURRENT_LIST_DIR}/WrongUpdateVerify.cpp)
set_target_properties(wrong_update_verify PROPERTIES AUTOMOC OFF OUTPUT_NAME orvanta_update_verify
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/wrong-update-verify)
add_dependencies(${ORVANTA_TESTS_TARGET} wrong_update_verify)
target_compile_definitions(${ORVANTA_TESTS_TARGET} PRIVATE
  WRONG_UPDATE_VERIFY_DIR="$<TARGET_FILE_DIR:wrong_update_verify>" ORVANTA_PROGRAM_DIR="$<TARGET_FILE_DIR:Orvanta>")
