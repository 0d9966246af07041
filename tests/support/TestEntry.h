#pragma once

// The tests of one folder are built into one program, which runs one test file's cases per
// process: `<folder program> tst_name [QtTest arguments]`, as CTest does for each file under the
// file's own name. Each tst_*.cpp registers its entry point under its file name:
//
// - QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN do it themselves (this header, which every
//   test file gets through the precompiled header, makes Qt's main wrapper register instead);
// - a test with a main of its own writes `ORVANTA_TEST_ENTRY(argc, argv) { ... }` where `main`
//   would be.
//
// The entry gets the arguments a program of its own would have had: argv[0] names the test (so
// the application name stays the file's name), the test name itself removed.

#include <QStringList>
#include <QtTest/QtTest>

namespace orvanta::test {

using TestEntryFunction = int (*)(int argc, char** argv);

// Registers `entry` under the base name of `sourceFile` (without ".cpp"). Runs before main.
bool registerTestEntry(const char* sourceFile, TestEntryFunction entry);

// The name of the test file this process runs ("tst_name").
QString currentTestName();

// The arguments that run this same test file again in a child process of
// QCoreApplication::applicationFilePath(), followed by `arguments`.
QStringList selfArguments(const QStringList& arguments = {});

// Runs the test file that the command line names; the folder program's `main`.
int runRegisteredTest(int argc, char** argv);

// QTest::qExec for the test files' entries. When the environment's ORVANTA_TEST_ONLY names test
// functions of `testObject` (comma-separated), it runs those alone; when ORVANTA_TEST_EXCEPT does,
// the object's other test functions; either in the file's order. CTest runs the functions of a
// file that hold time bounds as a timed test of their own and the rest under the file's name
// (orvanta_timed_functions in cmake/Orvanta.cmake). A name that is no test function of the object
// fails the run, so the list cannot drift from the file.
int runTests(QObject* testObject, int argc, char** argv);

} // namespace orvanta::test

// The entry's names are numbered, since a unity build compiles several test files as one
// translation unit; __FILE__ still names the test file itself there.
#define ORVANTA_TEST_ENTRY(argc, argv) ORVANTA_TEST_ENTRY_NUMBERED(__COUNTER__, argc, argv)
#define ORVANTA_TEST_ENTRY_NUMBERED(number, argc, argv) ORVANTA_TEST_ENTRY_NAMED(number, argc, argv)
#define ORVANTA_TEST_ENTRY_NAMED(number, argc, argv)                                               \
    static int orvantaTestEntry##number(int argc, char** argv);                                    \
    [[maybe_unused]] static const bool orvantaTestEntryRegistered##number                          \
        = ::orvanta::test::registerTestEntry(__FILE__, orvantaTestEntry##number);                  \
    static int orvantaTestEntry##number(int argc, char** argv)

// Qt's QTEST_*MAIN macros all expand through this wrapper; the body is Qt's own.
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                         \
    ORVANTA_TEST_ENTRY(argc, argv)                                                                  \
    {                                                                                               \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                     \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                          \
        __VA_ARGS__                                                                                 \
        TestObject tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                  \
        return ::orvanta::test::runTests(&tc, argc, argv);                                          \
    }
