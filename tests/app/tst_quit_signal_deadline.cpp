// The hand-over of SIGTERM, SIGINT and SIGHUP to the event loop, in a child process of this test:
// the hooks run once, on the GUI thread, the recording's stop before the quit, also when the
// signal comes while a dialog's event loop runs; later signals change nothing; and a program whose
// GUI thread is held ends anyway once the deadline has passed.

#include "app/QuitOnSignals.h"

#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>

#include <sys/types.h>

namespace quitdeadline {

constexpr const char* kChildFlag = "--quit-signal-child";

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Child: "normal" quits through the hooks; "nested" gets the signal inside a nested event loop
// (a dialog's); "held" holds the GUI thread in the stop hook for a minute.
int runChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = argv[2];
    orvanta::QuitOnSignalHooks hooks;
    hooks.stopRecording = [mode] {
        say(QThread::currentThread() == qApp->thread() ? "STOP-ON-GUI-THREAD" : "STOP-ELSEWHERE");
        if (mode == "held")
            QThread::sleep(60);
    };
    hooks.quit = [] {
        say("QUIT");
        QCoreApplication::quit();
    };
    if (!orvanta::installQuitOnSignals(&app, hooks, 1500))
        return 3;
    QTimer::singleShot(0, [mode] {
        if (mode == "nested") {
            QEventLoop dialog;
            say("READY");
            dialog.exec();
            say("NESTED-LOOP-ENDED");
        } else {
            say("READY");
        }
    });
    const int code = app.exec();
    say("EXEC-RETURNED");
    return code;
}

}  // namespace quitdeadline

class TestQuitSignalDeadline : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void signalsQuitThroughTheHooks_data();
    void signalsQuitThroughTheHooks();
    void aHeldGuiThreadEndsAtTheDeadline();

private:
    // Starts the child in `mode` and waits for it to be ready.
    bool startChild(QProcess& child, const char* mode, QByteArray* output);

    orvanta::test::TestEnv m_env;
};

void TestQuitSignalDeadline::initTestCase()
{
    QVERIFY(m_env.isValid());
}

bool TestQuitSignalDeadline::startChild(QProcess& child, const char* mode, QByteArray* output)
{
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                orvanta::test::selfArguments({QString::fromLatin1(quitdeadline::kChildFlag), QString::fromLatin1(mode)}));
    if (!child.waitForStarted(5000))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!output->contains("READY") && waited.elapsed() < 20000) {
        child.waitForReadyRead(50);
        *output += child.readAllStandardOutput();
    }
    return output->contains("READY");
}

void TestQuitSignalDeadline::signalsQuitThroughTheHooks_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("normal");
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("normal");
    QTest::newRow("SIGHUP") << int(SIGHUP) << QByteArray("normal");
    QTest::newRow("SIGTERM in a dialog's loop") << int(SIGTERM) << QByteArray("nested");
}

void TestQuitSignalDeadline::signalsQuitThroughTheHooks()
{
    QFETCH(int, sig);
    QFETCH(QByteArray, mode);
    QProcess child;
    QByteArray output;
    QVERIFY2(startChild(child, mode.constData(), &output), output.constData());
    // Twice at once, as a session manager and a terminal may both send it.
    QVERIFY(::kill(pid_t(child.processId()), sig) == 0);
    QVERIFY(::kill(pid_t(child.processId()), sig) == 0);
    QVERIFY(child.waitForFinished(10000));
    output += child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(output.count("STOP-ON-GUI-THREAD"), 1);
    QCOMPARE(output.count("QUIT"), 1);
    QVERIFY2(output.indexOf("STOP-ON-GUI-THREAD") < output.indexOf("QUIT"), output.constData());
    QVERIFY2(output.contains("EXEC-RETURNED"), output.constData());
}

void TestQuitSignalDeadline::aHeldGuiThreadEndsAtTheDeadline()
{
    QProcess child;
    QByteArray output;
    QVERIFY2(startChild(child, "held", &output), output.constData());
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QVERIFY(::kill(pid_t(child.processId()), SIGTERM) == 0);
    QVERIFY2(child.waitForFinished(20000), "the held program did not end");
    const qint64 tookMs = sinceSignal.elapsed();
    output += child.readAllStandardOutput();
    QVERIFY2(output.contains("STOP-ON-GUI-THREAD") && !output.contains("QUIT"), output.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 128 + SIGTERM);
    QVERIFY2(tookMs >= 1400 && tookMs < 15000, qPrintable(QStringLiteral("ended %1 ms after the signal").arg(tookMs)));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    if (argc >= 3 && qstrcmp(argv[1], quitdeadline::kChildFlag) == 0)
        return quitdeadline::runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestQuitSignalDeadline test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_quit_signal_deadline.moc"
