// The start-up pass that tags older AI recordings from the MCP audit: windows from successful
// recording_start calls, tagging by file-name time, and the settings key that makes it run once.

#include "../database/DatabaseTestSupport.h"

#include "app/AiTagBackfill.h"
#include "core/ConfigManager.h"
#include "database/Recording.h"
#include "mcp/server/McpAuditStore.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta;
using orvanta::database::Recording;

namespace
{

// Sets no time on the row, so the stamp in the file name is what places it against the audit
// windows. Returns -1 when the row cannot be stored.
int addRow(const QString& name)
{
    Recording row;
    row.filePath = "/r/" + name;
    row.fileName = name;
    return row.store() ? row.id : -1;
}

} // namespace

class TestAppBackfill : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tagsFromTheAuditOnce();
    void missingAuditOnlySetsTheKey();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
};

// The database is opened once, so rows added by one test are still there in the next.
void TestAppBackfill::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(test::openFreshDatabase(m_dir));
}

void TestAppBackfill::tagsFromTheAuditOnce()
{
    // A settings file of this test's own, where the run-once key is not yet set.
    Singleton<ConfigManager>::instance().load(m_dir.filePath("once.ini"));
    const QString dataDir = m_dir.filePath("data");
    QVERIFY(QDir().mkpath(dataDir));
    {
        mcp::McpAuditStore audit;
        QVERIFY(audit.open(dataDir + "/mcp-audit.db"));
        mcp::McpAuditEntry entry;
        // The time marks the end of the call: 10:00:10 less 5000 ms gives the start, 10:00:05.
        entry.at = QDateTime(QDate(2027, 3, 1), QTime(10, 0, 10));
        entry.durationMs = 5000; // the window is 10:00:05 to 10:00:10
        entry.source = "external_mcp";
        entry.tool = "recording_start";
        entry.result = "ok";
        audit.append(entry);
        // Source, tool and duration stay as they were. The window would be 11:59:55 to 12:00:00
        // and would take in the file stamped 12:00:00, so the refused result is what rules it out.
        entry.at = QDateTime(QDate(2027, 3, 1), QTime(12, 0, 0));
        entry.result = "[denied]";
        audit.append(entry);
    }
    const int inside = addRow("Orvanta_20270301_100003.mp4"); // 2 s before the start
    const int outside = addRow("Orvanta_20270301_100013.mp4"); // 3 s after the end
    const int denied = addRow("Orvanta_20270301_120000.mp4"); // only a refused call then

    // The result is the number of recordings tagged. The 10:00:03 file counts although it lies
    // before the window, so a 2 s gap is tolerated and the 3 s one is not.
    QCOMPARE(runAiTagBackfillOnce(dataDir), 1);
    QCOMPARE(Recording::findById(inside)->tags, QString("ai-recording"));
    QCOMPARE(Recording::findById(outside)->tags, QString());
    QCOMPARE(Recording::findById(denied)->tags, QString());
    QVERIFY(Singleton<ConfigManager>::instance().value("library/aiTagBackfillV1").toBool());

    // 10:00:07 lies inside the window, so the key alone keeps this row untagged.
    const int later = addRow("Orvanta_20270301_100007.mp4");
    QCOMPARE(runAiTagBackfillOnce(dataDir), 0);
    QCOMPARE(Recording::findById(later)->tags, QString());
}

void TestAppBackfill::missingAuditOnlySetsTheKey()
{
    Singleton<ConfigManager>::instance().load(m_dir.filePath("missing.ini"));
    const QString dataDir = m_dir.filePath("empty");
    QVERIFY(QDir().mkpath(dataDir));
    QCOMPARE(runAiTagBackfillOnce(dataDir), 0);
    // Looking for the audit must not create it.
    QVERIFY(!QFile::exists(dataDir + "/mcp-audit.db"));
    // The key is set even with nothing to read, so the pass counts as done.
    QVERIFY(Singleton<ConfigManager>::instance().value("library/aiTagBackfillV1").toBool());
}

QTEST_GUILESS_MAIN(TestAppBackfill)
#include "tst_app_backfill.moc"
