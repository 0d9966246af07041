# Shared helpers for the project's libraries, programs and tests.

# Warnings for our own code.
function(orvanta_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Precompiled Qt headers, shared by every target of the project.
set(ORVANTA_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QByteArray>
  <QtCore/QVariant> <QtCore/QList> <QtCore/QHash> <QtCore/QMap>
  <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonValue>
  <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo>
  <QtCore/QTimer> <QtCore/QThread> <QtCore/QMutex> <QtCore/QPointer>
  <functional> <memory> <optional> <vector>)

# The widget libraries and the tests parse these as well, in most of their files.
set(ORVANTA_PCH_WIDGETS_HEADERS
  <QtGui/QGuiApplication> <QtGui/QScreen> <QtGui/QImage> <QtGui/QPainter> <QtGui/QPainterPath>
  <QtGui/QMouseEvent>
  <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QFrame> <QtWidgets/QLabel>
  <QtWidgets/QPushButton> <QtWidgets/QCheckBox> <QtWidgets/QLineEdit> <QtWidgets/QComboBox>
  <QtWidgets/QBoxLayout> <QtWidgets/QStackedWidget> <QtWidgets/QScrollArea>
  <QtWidgets/QListWidget> <QtWidgets/QDialog> <QtWidgets/QMessageBox> <QtWidgets/QStyle>)

# One precompiled header for every library and program, built once and reused by each of them
# (REUSE_FROM) instead of once per target. GCC takes a precompiled header only when the target
# compiles with the same flags where they matter (-std, -fPIC, the definitions its headers read);
# this target gets them the way the libraries do: Qt Core's usage requirements and our warnings.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/orvanta_pch.cpp CONTENT "")
add_library(orvanta_pch OBJECT ${PROJECT_BINARY_DIR}/orvanta_pch.cpp)
set_target_properties(orvanta_pch PROPERTIES AUTOMOC OFF)
target_link_libraries(orvanta_pch PRIVATE Qt6::Core)
target_precompile_headers(orvanta_pch PRIVATE ${ORVANTA_PCH_HEADERS})
orvanta_warnings(orvanta_pch)

# A second one, with the widget headers, for the libraries and programs of the window.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/orvanta_pch_widgets.cpp CONTENT "")
add_library(orvanta_pch_widgets OBJECT ${PROJECT_BINARY_DIR}/orvanta_pch_widgets.cpp)
set_target_properties(orvanta_pch_widgets PROPERTIES AUTOMOC OFF)
target_link_libraries(orvanta_pch_widgets PRIVATE Qt6::Widgets)
target_precompile_headers(orvanta_pch_widgets PRIVATE ${ORVANTA_PCH_HEADERS} ${ORVANTA_PCH_WIDGETS_HEADERS})
orvanta_warnings(orvanta_pch_widgets)

# The generated mocs_compilation.cpp of a target holds the moc code of its headers and is empty
# when none of them declares a meta-object: then it is compiled without the precompiled header,
# which would cost more to load than the file to compile. `sources` are the target's files.
function(orvanta_skip_pch_for_empty_mocs target)
  set(headers ${ARGN})
  list(FILTER headers INCLUDE REGEX "\\.h$")
  foreach(header ${headers})
    file(STRINGS ${header} meta REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
    if(meta)
      return()
    endif()
  endforeach()
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# orvanta_use_pch(<target> [WIDGETS] [sources ...]): the shared precompiled header for a library
# or program; WIDGETS takes the one with the widget headers.
function(orvanta_use_pch target)
  cmake_parse_arguments(ARG "WIDGETS" "" "" ${ARGN})
  if(ARG_WIDGETS)
    target_precompile_headers(${target} REUSE_FROM orvanta_pch_widgets)
  else()
    target_precompile_headers(${target} REUSE_FROM orvanta_pch)
  endif()
  orvanta_skip_pch_for_empty_mocs(${target} ${ARG_UNPARSED_ARGUMENTS})
endfunction()

# Libraries and programs compile as unity builds: a batch of the target's files in one translation
# unit loads the precompiled header and parses the shared headers once instead of once per file.
# A file's local names (anonymous namespaces, static functions) must therefore be unique within
# its folder. Eight files a batch keeps a changed file's rebuild short and still leaves enough
# batches for two cores to share.
# -DORVANTA_UNITY_BUILD=OFF compiles every file on its own (to find which file a clash is in).
option(ORVANTA_UNITY_BUILD "Compile the libraries and programs as unity builds" ON)
set(ORVANTA_UNITY_BATCH_SIZE 8 CACHE STRING "Files of a library compiled together in one unity batch")

# orvanta_unity_build(<target>)
function(orvanta_unity_build target)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ${ORVANTA_UNITY_BUILD}
    UNITY_BUILD_BATCH_SIZE ${ORVANTA_UNITY_BATCH_SIZE})
endfunction()

# orvanta_add_library(<name> [LIBS ...])
# Builds every .cpp/.h/.qrc of the calling folder (not its sub-folders, which are libraries of
# their own, and not main.cpp, which belongs to the folder's program) into a static library.
# A folder with no .cpp yet gives an interface library, so its headers can be used already.
function(orvanta_add_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(NOT cpp_sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  if("Qt6::Widgets" IN_LIST ARG_LIBS)
    orvanta_use_pch(${name} WIDGETS ${sources})
  else()
    orvanta_use_pch(${name} ${sources})
  endif()
  orvanta_unity_build(${name})
  orvanta_warnings(${name})
endfunction()

# orvanta_add_program(<name> [LIBS ...]): the folder's main.cpp as a program, once it exists.
# Both programs land in one folder, build/bin/: the desktop program finds its sidecar beside it.
# Every symbol is bound when the program loads (-z now): a library beside it that lacks one of
# the functions the program calls stops the start with the loader's message, instead of the
# program dying at the first call (the signature check in the middle of an update).
function(orvanta_add_program name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    return()
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -Wl,-z,now)
  orvanta_use_pch(${name})
  orvanta_warnings(${name})
endfunction()

# How many test files one translation unit of a test program takes; 0 compiles each folder as one.
set(ORVANTA_TEST_UNITY_BATCH 8 CACHE STRING "Test files per translation unit of a test program")

# -DORVANTA_TESTS_ONLY=tst_a;tst_b compiles only these test files into their folders' programs (a
# build for a few tests, such as the sanitizer one). The other tests of a folder stay defined but
# disabled, so the folder's tests.cmake can still set their properties.
set(ORVANTA_TESTS_ONLY "" CACHE STRING "The only test files compiled into the test programs (all when empty)")

# orvanta_add_tests(LIBS ... [ENV ...] [TIMEOUT s] [LABELS ...])
# Called from a tests/<folder>/tests.cmake (included by tests/CMakeLists.txt): the tst_*.cpp
# beside that file are built into one program, tests_<folder> (slashes as underscores), so each
# folder's tests compile and link once; every file stays a CTest test of its own name, run as
# `tests_<folder> tst_name` (tests/support/TestEntry.h). Sets ORVANTA_TESTS_TARGET to the
# program, for the folder's dependencies and definitions.
function(orvanta_add_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;ENV;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tst_*.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
  string(REPLACE "/" "_" target "tests_${folder}")
  set(built ${tests})
  if(ORVANTA_TESTS_ONLY)
    set(built "")
    foreach(src ${tests})
      get_filename_component(test_name ${src} NAME_WE)
      if(test_name IN_LIST ORVANTA_TESTS_ONLY)
        list(APPEND built ${src})
      endif()
    endforeach()
  endif()
  add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/TestRunner.cpp ${built})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} orvanta_test_support Qt6::Test)
  target_precompile_headers(${target} REUSE_FROM orvanta_test_support)
  target_compile_options(${target} PRIVATE -O0) # the level of orvanta_test_support's header
  # A unity build: a few test files are compiled as one translation unit, which loads the
  # precompiled header and instantiates QtTest's templates once for all of them. The test files
  # of a folder therefore keep their file-local names apart (see tests/support/TestEntry.h).
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANTA_TEST_UNITY_BATCH})
  orvanta_skip_pch_for_empty_mocs(${target})
  orvanta_warnings(${target})
  foreach(src ${tests})
    get_filename_component(test_name ${src} NAME_WE)
    set_property(GLOBAL PROPERTY ORVANTA_TEST_PROGRAM_${test_name} ${target})
    add_test(NAME ${test_name} COMMAND ${target} ${test_name})
    # The tests share one GStreamer plugin registry, as a user's cache keeps one from the first
    # play on: each test has a HOME of its own, and without it every test that plays a video
    # would first scan the machine's media plugins (a second's work, more on a busy machine).
    set_tests_properties(${test_name} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      LABELS "${ARG_LABELS}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVANTA_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};GST_REGISTRY_1_0=${CMAKE_BINARY_DIR}/gstreamer-registry.bin;${ARG_ENV}")
    if(NOT src IN_LIST built)
      set_tests_properties(${test_name} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
  set(ORVANTA_TESTS_TARGET ${target} PARENT_SCOPE)
endfunction()

# orvanta_timed_tests(tst_a ... [TIMEOUT s]): the tests that hold a time bound
# (ORVANTA_TIME_BOUND, tests/support/TimeBound.h), and only those. Each holds two of CTest's slots
# (PROCESSORS), and CTest counts no more slots than its parallel level: on a two-core CI runner
# such a test runs alone; on eight cores it has a share of two, so four of them run at once, or one
# beside six other tests. `ctest -L timed` runs just these. One whose every failed check is a time
# bound is judged again alone by ./test.sh (scripts/rerun-timed.sh).
function(orvanta_timed_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES PROCESSORS 2)
  set_property(TEST ${ARG_UNPARSED_ARGUMENTS} APPEND PROPERTY LABELS timed)
  if(ARG_TIMEOUT)
    set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# orvanta_timed_functions(tst_name FUNCTION... [TIMEOUT s]): a test file whose time bounds stand
# in a few of its functions. Those functions run as a timed test of their own, "tst_name.timed"
# (see orvanta_timed_tests), and the file's other functions run under its name as an ordinary
# test, beside others (ORVANTA_TEST_ONLY and ORVANTA_TEST_EXCEPT, tests/support/TestEntry.h): so
# a long file does not keep a two-core runner to itself for the sake of one bound. A test that
# prints a bound's verdict and is not timed fails the run (scripts/run-tests.sh), which keeps the
# list true.
function(orvanta_timed_functions test)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  get_property(program GLOBAL PROPERTY ORVANTA_TEST_PROGRAM_${test})
  if(NOT program OR NOT ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvanta_timed_functions(${test} ...): not a test file, or no function named")
  endif()
  get_test_property(${test} ENVIRONMENT environment)
  get_test_property(${test} TIMEOUT timeout)
  get_test_property(${test} DISABLED disabled)
  get_test_property(${test} LABELS labels)
  list(JOIN ARG_UNPARSED_ARGUMENTS "," functions)
  add_test(NAME ${test}.timed COMMAND ${program} ${test})
  set_tests_properties(${test}.timed PROPERTIES TIMEOUT ${timeout}
    ENVIRONMENT "${environment};ORVANTA_TEST_ONLY=${functions}")
  if(labels)
    set_tests_properties(${test}.timed PROPERTIES LABELS "${labels}")
  endif()
  if(disabled)
    set_tests_properties(${test}.timed PROPERTIES DISABLED TRUE)
  endif()
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "ORVANTA_TEST_EXCEPT=${functions}")
  if(ARG_TIMEOUT)
    orvanta_timed_tests(${test}.timed TIMEOUT ${ARG_TIMEOUT})
  else()
    orvanta_timed_tests(${test}.timed)
  endif()
endfunction()
