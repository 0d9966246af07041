#include "TestEntry.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace orvanta::test {
namespace {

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

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

bool registerTestEntry(const char* sourceFile, TestEntryFunction entry)
{
    std::string name = baseName(sourceFile);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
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
    return QStringList{currentTestName()} + arguments;
}

int runRegisteredTest(int argc, char** argv)
{
    const auto& entries = registry();
    const std::string program = argc >= 1 ? argv[0] : std::string();
    // `program tst_name …`, or a copy or link of the program named after one test.
    auto found = argc >= 2 ? entries.find(argv[1]) : entries.end();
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
    testProgram = folderOf(program) + found->first;
    static std::vector<char*> arguments;
    arguments.assign(1, testProgram.data());
    for (int i = firstArgument; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return found->second(static_cast<int>(arguments.size()) - 1, arguments.data());
}

} // namespace orvanta::test
