/*
 * Checks the log lines the logger writes, where it writes them and who may read the file. Most
 * tests give a fresh Logger a file in a temporary folder and read it back, while those for the
 * cases without a file capture the process's standard streams instead. Captures and redirections
 * act on the whole process, so they have to be in place before the logger call they watch.
 */
#include "core/Logger.h"
#include "support/StreamCapture.h"

#include <QtTest>

#include <thread>

#include <fcntl.h>
#include <unistd.h>

using orvanta::Logger;
using orvanta::test::StreamCapture;

class TestLogger : public QObject {
    Q_OBJECT
private slots:
    void writesLinesUnchangedAsUtf8();
    void noFileBeforeSetLogFile();
    void missingFolderFallsBackToStdout();
    void twoThreadsWriteWholeLines();
    void logFileIsOwnerOnlyAndAppends();
};

// Empty parts are dropped because the last line's line feed would otherwise add one. A file that
// can't be read gives an empty list, which the callers' counts then reject.
static QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestLogger::writesLinesUnchangedAsUtf8()
{
    QTemporaryDir dir;
    Logger log;
    log.setLogFile(dir.filePath("app.log"));
    // The %1 and %2 must reach the file as they are: a message is data, never a format to be
    // filled in.
    log.write(Logger::Info, QStringLiteral("Component · %1 %2 录制开始"));
    log.write(Logger::Error, QStringLiteral("x"));
    // A level outside the known ones still has to give a line, marked with a question mark.
    log.write(Logger::Level(7), QStringLiteral("odd"));
    const QStringList lines = readLines(dir.filePath("app.log"));
    QCOMPARE(lines.size(), 3);
    // The raw string keeps the backslashes for the regular expression. Only the tags used by the
    // three writes are allowed, and the time has whole seconds and no zone.
    const QRegularExpression shape(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] \[(INF|ERR|\?)\] .*$)"));
    for (const QString& line : lines)
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines[0].endsWith(QStringLiteral("] [INF] Component · %1 %2 录制开始")));
    QVERIFY(lines[1].contains(QStringLiteral("[ERR] x")));
    QVERIFY(lines[2].contains(QStringLiteral("[?] odd")));
}

void TestLogger::noFileBeforeSetLogFile()
{
    Logger log;
    StreamCapture out(STDOUT_FILENO);
    log.write(Logger::Info, QStringLiteral("only stdout"));
    // Anchored at both ends with the line feed inside, so the capture must hold this one line and
    // nothing else.
    const QRegularExpression line(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] \[INF\] only stdout\n$)"));
    QVERIFY2(line.match(out.take()).hasMatch(), qPrintable(out.take()));
}

void TestLogger::missingFolderFallsBackToStdout()
{
    QTemporaryDir dir;
    Logger log;
    // Captured before setLogFile, since that call is what reports the failure to standard error.
    StreamCapture err(STDERR_FILENO);
    StreamCapture out(STDOUT_FILENO);
    log.setLogFile(dir.filePath("missing/app.log"));
    log.write(Logger::Warning, QStringLiteral("still written to stdout"));
    QVERIFY(!QFile::exists(dir.filePath("missing/app.log")));
    QVERIFY2(out.take().endsWith(QStringLiteral("] [WRN] still written to stdout\n")), qPrintable(out.take()));
    // Checked only up to the opening bracket, because the system's reason follows and its wording
    // may vary.
    QVERIFY2(err.take().startsWith(QStringLiteral("Logger: failed to open log file: ") + dir.filePath("missing/app.log")
                 + QStringLiteral(" (")),
        qPrintable(err.take()));
}

void TestLogger::twoThreadsWriteWholeLines()
{
    QTemporaryDir dir;
    Logger log;
    log.setLogFile(dir.filePath("app.log"));
    // Standard output would carry 20,000 lines as well; keep the test output readable.
    std::fflush(stdout);
    // Keeps the real standard output under another number so that it can be put back. The flush
    // before it sends text already buffered to where it belonged.
    const int savedStdout = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    // Called from both threads on the same Logger, with no lock here: keeping lines whole is the
    // logger's task.
    auto writer = [&log](char who) {
        for (int i = 0; i < 10000; ++i)
            log.write(Logger::Debug, QStringLiteral("thread-%1 line %2 end").arg(QChar(who)).arg(i));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    // Flushed while still pointing at /dev/null. Lines left in the buffer would otherwise come out
    // on the restored standard output.
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::close(devNull);
    const QStringList lines = readLines(dir.filePath("app.log"));
    // Two threads of 10,000 lines each: a lost line or two lines run together would change the
    // count or break the shape checked below.
    QCOMPARE(lines.size(), 20000);
    const QRegularExpression whole(QStringLiteral(R"(^\[[^\]]+\] \[DBG\] thread-[ab] line \d+ end$)"));
    // Starts at -1 so that the first line expected from thread a is number 0.
    int lastA = -1;
    for (const QString& line : lines) {
        const auto m = whole.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        if (line.contains(QStringLiteral("thread-a"))) {
            const int n = line.section(' ', 4, 4).toInt();
            QCOMPARE(n, lastA + 1);
            lastA = n;
        }
    }
}

void TestLogger::logFileIsOwnerOnlyAndAppends()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("app.log");
    {
        // The block ends the first logger before the file is looked at, as if the program had
        // quit.
        Logger log;
        log.setLogFile(path);
        log.write(Logger::Info, QStringLiteral("first run"));
    }
    const auto others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // Masks out the owner's rights, so the test asks only that group and others can neither read
    // nor write.
    QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
    {
        Logger log;
        log.setLogFile(path);
        log.write(Logger::Info, QStringLiteral("second run"));
    }
    // Opening the file anew must keep the earlier run's line: a truncated file would hold one
    // line, not two.
    QCOMPARE(readLines(path).size(), 2);
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
