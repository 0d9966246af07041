# Helpers shared by the tests: temporary homes, Xvfb and PulseAudio fixtures, loopback mock servers.
file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
add_library(orvanta_test_support STATIC ${sources})
target_include_directories(orvanta_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orvanta_test_support PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::WebSockets Qt6::Sql Qt6::Test)
# KeyGrabber is an X client of its own; SniHost serves D-Bus.
target_link_libraries(orvanta_test_support PUBLIC Qt6::DBus PkgConfig::XCB)
# TestEntry.h makes QTEST_MAIN and its kin register the test with its folder's program instead
# of defining main: every test file gets it through this header.
target_precompile_headers(orvanta_test_support PRIVATE ${ORVANTA_PCH_HEADERS} ${ORVANTA_PCH_WIDGETS_HEADERS}
  <QtTest/QtTest> ${CMAKE_CURRENT_LIST_DIR}/TestEntry.h)
orvanta_warnings(orvanta_test_support)
# Test code is compiled without optimisation: at -O2 a test file takes about twice as long and
# the tests gain nothing from it (the code under test is in the optimised libraries). They reuse
# this target's precompiled header, so they take the same level (see orvanta_add_tests).
target_compile_options(orvanta_test_support PRIVATE -O0)
# A unity build like the test programs: the precompiled header, the largest of the build, is
# loaded once for a batch of files instead of once for each. The helpers that use the program's
# libraries (the scripted capturers, the library fixture) stay files of their own: a test program
# takes from this archive only the objects it uses, and one of them in a batch would make every
# user of that batch link the library too.
set_target_properties(orvanta_test_support PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANTA_TEST_UNITY_BATCH})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ScriptedCapture.cpp ${CMAKE_CURRENT_LIST_DIR}/LibraryFixture.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
