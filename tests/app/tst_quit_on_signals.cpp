// The real program recording under a private Xvfb and PulseAudio, started by an AI client through
// the real orvanta-mcp, is ended from outside: SIGTERM (a shutdown or log-out), SIGINT (Ctrl+C)
// and SIGHUP (a closed terminal) end it the way 退出 does, the recording stopped and stored first;
// after SIGKILL (or a crash) the next start finds the file the program was writing, stores what
// it holds and tells the user. Either way the recording is a work in the library after the
// restart, and its file decodes without an error.

#include "support/DesktopProgram.h"
#include "support/McpSidecarClient.h"
#include "support/MediaChecks.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/types.h>

using namespace orvanta;
using namespace orvanta::test;

namespace quitsignals {

constexpr int kRecordMs = 8000;

struct StoredRow {
    bool found = false;
    qint64 durationMs = 0;
    qint64 fileSize = 0;
};

// The library's row of `path`, read from the program's database.
StoredRow storedRow(const QString& dbPath, const QString& path)
{
    StoredRow row;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("quit_signals_check"));
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT duration_ms, file_size FROM recordings WHERE file_path = ?"));
            query.addBindValue(path);
            if (query.exec() && query.next()) {
                row.found = true;
                row.durationMs = query.value(0).toLongLong();
                row.fileSize = query.value(1).toLongLong();
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("quit_signals_check"));
    return row;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace quitsignals

class TestQuitOnSignals : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordingSurvivesTheEndOfTheProgram_data();
    void recordingSurvivesTheEndOfTheProgram();

private:
    QString dataFolder() const { return m_env->dataHome() + QStringLiteral("/NorvQt/Orvanta-Dev"); }

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<XvfbServer> m_xvfb;
    std::unique_ptr<PulseServer> m_pulse;
    QProcessEnvironment m_environment;
    std::unique_ptr<DesktopProgram> m_program;
};

void TestQuitOnSignals::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    // CTest gives both programs' paths (tests/app/tests.cmake); without them nothing is shown.
    QVERIFY2(QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable()
            && QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable(),
        "ORVANTA_BINARY and ORVANTA_MCP_BINARY must name the two programs");
    QString why;
    m_xvfb = std::make_unique<XvfbServer>(QStringLiteral("1280x800x24"));
    QVERIFY2(m_xvfb->start(&why), qPrintable(why));
    m_pulse = std::make_unique<PulseServer>(m_env->root());
    QVERIFY2(m_pulse->start(&why), qPrintable(why));
    m_environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "ORVANTA_MCP_DATA_DIR", "ORVANTA_MCP_SOCKET"})
        m_environment.remove(QString::fromLatin1(name));
    m_environment.insert(QStringLiteral("ORVANTA_DEV"), QStringLiteral("1"));
    m_environment.insert(QStringLiteral("DISPLAY"), m_xvfb->display());
    m_environment.insert(QStringLiteral("PULSE_SERVER"), m_pulse->serverAddress());
    m_program = std::make_unique<DesktopProgram>(dataFolder() + QStringLiteral("/logs/app.log"));
}

void TestQuitOnSignals::cleanupTestCase()
{
    if (m_program)
        m_program->stop();
}

void TestQuitOnSignals::recordingSurvivesTheEndOfTheProgram_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void TestQuitOnSignals::recordingSurvivesTheEndOfTheProgram()
{
    using namespace quitsignals;
    QFETCH(int, sig);
    QString why;
    if (m_program->process.state() != QProcess::Running)
        QVERIFY2(m_program->start(m_environment, &why), qPrintable(why));

    McpSidecarClient client;
    QVERIFY(client.start(m_environment));
    const QJsonObject started = client.call(QStringLiteral("recording_start"),
                                            {{QStringLiteral("target"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("full")}}}});
    QVERIFY2(resultError(started).isEmpty(), qPrintable(resultText(started)));
    const QString path = resultData(started).value(QStringLiteral("output_path")).toString();
    QVERIFY2(!path.isEmpty(), qPrintable(resultText(started)));
    QElapsedTimer recording;
    recording.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, 20000);
    QTest::qWait(int(std::max<qint64>(0, kRecordMs - recording.elapsed())));
    const qint64 logBefore = readFile(dataFolder() + QStringLiteral("/logs/app.log")).size();

    // The end of the session, from outside.
    QVERIFY(::kill(pid_t(m_program->process.processId()), sig) == 0);
    QVERIFY2(m_program->process.waitForFinished(20000), "the program did not end within 20 s");
    client.stop();
    if (sig != SIGKILL) {
        // Ended as 退出 ends it, not by the signal.
        QCOMPARE(m_program->process.exitStatus(), QProcess::NormalExit);
        const QByteArray said = readFile(dataFolder() + QStringLiteral("/logs/app.log")).mid(logBefore);
        QVERIFY2(said.contains("录制入库成功"), said.constData());
    }

    // After the restart the recording is a work in the library, and its file decodes.
    QVERIFY2(m_program->start(m_environment, &why), qPrintable(why));
    const QString db = dataFolder() + QStringLiteral("/orvanta.db");
    StoredRow row;
    QTRY_VERIFY_WITH_TIMEOUT((row = storedRow(db, path)).found, 30000);
    QCOMPARE(decodeComplaints(path), QString());
    const qint64 lengthMs = fileLengthMs(path);
    QVERIFY2(lengthMs >= kRecordMs - 3000, qPrintable(QStringLiteral("%1 ms in the file").arg(lengthMs)));
    QCOMPARE(row.fileSize, QFileInfo(path).size());
    if (sig == SIGKILL) {
        // Stored with what the file holds, and the user is told.
        QVERIFY2(std::abs(row.durationMs - lengthMs) <= 150,
                 qPrintable(QStringLiteral("stored %1 ms for a file of %2 ms").arg(row.durationMs).arg(lengthMs)));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(dataFolder() + QStringLiteral("/logs/app.log"))
                                     .mid(logBefore)
                                     .contains(QStringLiteral("MainWindow: 告知补入库的录制 · 上次的录制没有正常结束")
                                                   .toUtf8()),
                                 10000);
    } else {
        QVERIFY2(std::abs(row.durationMs - lengthMs) <= 500,
                 qPrintable(QStringLiteral("stored %1 ms for a file of %2 ms").arg(row.durationMs).arg(lengthMs)));
    }
    // Nothing is left marked as unstored.
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(dataFolder() + QStringLiteral("/recordings-in-progress")).entryList({QStringLiteral("*.json")}, QDir::Files),
        QStringList(), 10000);
}

QTEST_GUILESS_MAIN(TestQuitOnSignals)
#include "tst_quit_on_signals.moc"
