/*
 * Keeps a table of test entry points by file name, filled by static initialisers before main, and
 * runs one of them per process. runRegisteredTest() finds the entry, records its name for
 * currentTestName() and hands it a rebuilt argument list. An entry that calls runTests() may then
 * have its test functions narrowed by two environment variables. Until a test has been found,
 * currentTestName() is empty.
 */
#include "TestEntry.h"

#include <QMetaMethod>
#include <QSet>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace orvanta::test {
namespace {

// A function's static is built at first use, so registrations find the table ready in whatever
// order the translation units are initialised.
std::map<std::string, TestEntryFunction>& registry()
{
    static std::map<std::string, TestEntryFunction> entries;
    return entries;
}

std::string& runningName()
{
    static std::string name;
    return name;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash, so a file name can be appended directly: "bin/all" gives "bin/".
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// QtTest's own rule for what a test function is.
bool isTestFunction(const QMetaMethod& method)
{
    if (method.access() != QMetaMethod::Private || method.methodType() != QMetaMethod::Slot
        || method.parameterCount() != 0 || method.returnType() != QMetaType::Void)
        return false;
    // Fixture slots and _data functions can have the same signature as a test, so only their names
    // set them apart.
    const QByteArray name = method.name();
    return !name.isEmpty() && !name.endsWith("_data") && name != "initTestCase" && name != "cleanupTestCase"
        && name != "init" && name != "cleanup";
}

} // namespace

// "tests/tst_a.cpp" is registered as "tst_a". The result lets a static variable's initialiser make
// the call.
bool registerTestEntry(const char* sourceFile, TestEntryFunction entry)
{
    std::string name = baseName(sourceFile);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    // emplace() keeps the first entry of a name, so a second file of that name could never be run;
    // the program aborts instead.
    if (!registry().emplace(name, entry).second) {
        std::fprintf(stderr, "two test files are registered as %s\n", name.c_str());
        std::abort();
    }
    return true;
}

QString currentTestName()
{
    return QString::fromStdString(runningName());
}

QStringList selfArguments(const QStringList& arguments)
{
    // The name goes first because runRegisteredTest() looks for it in argv[1].
    return QStringList{currentTestName()} + arguments;
}

int runRegisteredTest(int argc, char** argv)
{
    const auto& entries = registry();
    const std::string program = argc >= 1 ? argv[0] : std::string();
    // `program tst_name …`, or a copy or link of the program named after one test.
    auto found = argc >= 2 ? entries.find(argv[1]) : entries.end();
    // Settled before the fallback below: `all tst_a -v2` has its own arguments from index 2, a
    // link `tst_a -v2` from index 1.
    const int firstArgument = found != entries.end() ? 2 : 1;
    if (found == entries.end())
        found = entries.find(baseName(program));
    if (found == entries.end()) {
        std::fprintf(stderr, "usage: %s TEST [QtTest arguments]\nits tests:\n", program.c_str());
        for (const auto& entry : entries)
            std::fprintf(stderr, "  %s\n", entry.first.c_str());
        return 2;
    }
    runningName() = found->first;

    // The test sees the arguments of a program of its own, named after it.
    static std::string testProgram;
    // `bin/all tst_a -v2` reaches the entry as `bin/tst_a -v2`. The string and the vector are
    // static, so the pointers handed on stay valid after this function returns.
    testProgram = folderOf(program) + found->first;
    static std::vector<char*> arguments;
    arguments.assign(1, testProgram.data());
    for (int i = firstArgument; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return found->second(static_cast<int>(arguments.size()) - 1, arguments.data());
}

int runTests(QObject* testObject, int argc, char** argv)
{
    const QByteArray only = qgetenv("ORVANTA_TEST_ONLY");
    const QByteArray except = qgetenv("ORVANTA_TEST_EXCEPT");
    if (only.isEmpty() && except.isEmpty())
        return QTest::qExec(testObject, argc, argv);
    // A child program this test starts runs what its own arguments name.
    qunsetenv("ORVANTA_TEST_ONLY");
    qunsetenv("ORVANTA_TEST_EXCEPT");
    // When both variables are set, ORVANTA_TEST_ONLY decides and the other is ignored.
    const bool keepNamed = !only.isEmpty();
    QSet<QByteArray> named;
    for (const QByteArray& name : (keepNamed ? only : except).split(','))
        named.insert(name.trimmed());
    // In the file's order: a function may build on what an earlier one left.
    static std::vector<QByteArray> kept;
    const QMetaObject* meta = testObject->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // remove() is true for a named function, which ONLY keeps and EXCEPT drops: with EXCEPT
        // "b", functions a, b, c leave a and c. It also strikes the name out, so what remains in
        // the set matched nothing; an empty piece, as after a trailing comma, remains too.
        if (isTestFunction(method) && named.remove(method.name()) == keepNamed)
            kept.push_back(method.name());
    }
    if (!named.isEmpty()) {
        std::fprintf(stderr, "%s names what is no test function of %s: %s\n",
            keepNamed ? "ORVANTA_TEST_ONLY" : "ORVANTA_TEST_EXCEPT", meta->className(),
            QList<QByteArray>(named.cbegin(), named.cend()).join(", ").constData());
        return 1;
    }
    // Only EXCEPT can lead here, as an ONLY list that matched has kept something. QtTest given no
    // function names would run them all.
    if (kept.empty()) {
        std::fprintf(stderr, "ORVANTA_TEST_EXCEPT leaves no test function of %s to run\n", meta->className());
        return 1;
    }
    static std::vector<char*> arguments;
    arguments.assign(argv, argv + argc);
    // The pointers lead into the strings of `kept`, which must not change from here on.
    for (QByteArray& name : kept)
        arguments.push_back(name.data());
    arguments.push_back(nullptr);
    return QTest::qExec(testObject, static_cast<int>(arguments.size()) - 1, arguments.data());
}

} // namespace orvanta::test
