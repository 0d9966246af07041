/*
 * Checks that loadRecordingExportSource turns a recording's stored cut decisions and subtitles
 * into the data an export starts from, and that it tells a stored plan, no plan and a failed read
 * apart. Each test starts from a new database holding one recording, whose id is kept in
 * m_recording. The tests write their rows through the database classes, call the loader and
 * compare what comes back.
 */
#include "cut/ExportSource.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta;
using namespace orvanta::database;
using namespace orvanta::services::cutexport;

class TestExportSource : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void readsDecisionsAndSubtitles();
    void withoutDecisionsThereIsNoPlan();
    void readFailureIsAnErrorNotAMissingPlan_data();
    void readFailureIsAnErrorNotAMissingPlan();

private:
    int m_recording = 0;
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestExportSource::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
}

// QtTest runs this before every test function and every data row, so a table dropped in one row is
// back for the next. A failed check here keeps the test from running with an old m_recording.
void TestExportSource::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(test::openFreshDatabase(*m_dir));
    Recording recording;
    recording.filePath = m_dir->filePath(QStringLiteral("a.mp4"));
    recording.fileName = QStringLiteral("a.mp4");
    QVERIFY(recording.store());
    m_recording = recording.id;
}

void TestExportSource::readsDecisionsAndSubtitles()
{
    // The rejected cut at 12000–13000 must not split the material: the keeps on both sides and the
    // cut itself become one segment, 8000–20000.
    QCOMPARE(CutDecision::replaceForRecording(m_recording,
                 { { 0, "keep", 0, 5000, {}, 1, true }, { 1, "cut", 5000, 8000, "filler:嗯", 0.9, true },
                     { 2, "keep", 8000, 12000, {}, 1, true }, { 3, "cut", 12000, 13000, "silence", 0.8, false },
                     { 4, "keep", 13000, 20000, {}, 1, true } }),
        5);
    // Stored with the later subtitle first, so the check on the first rawText below proves
    // ordering by start time.
    QCOMPARE(
        Subtitle::insertBatch(m_recording, { { 9000, 9500, "第二句", {} }, { 1000, 2000, "第一句", {} } }, "mock"), 2);

    // Filled beforehand to prove that a successful load clears the caller's error text.
    QString error = QStringLiteral("stale");
    const auto source = loadRecordingExportSource(m_recording, QStringLiteral("/videos/a.mp4"), &error);
    QVERIFY(source);
    QVERIFY(error.isEmpty());
    QCOMPARE(source->recordingId, m_recording);
    QCOMPARE(source->videoPath, QStringLiteral("/videos/a.mp4"));
    QVERIFY(!source->noPlan);
    QCOMPARE(source->acceptedCutCount, 1);
    QCOMPARE(source->keepSegments.size(), 2);
    QCOMPARE(source->keepSegments.at(0).endMs, 5000);
    QCOMPARE(source->keepSegments.at(1).startMs, 8000);
    QCOMPARE(source->keepSegments.at(1).endMs, 20000);
    QCOMPARE(source->subtitles.size(), 2);
    QCOMPARE(source->subtitles.at(0).rawText, QStringLiteral("第一句"));
}

void TestExportSource::withoutDecisionsThereIsNoPlan()
{
    const auto source = loadRecordingExportSource(m_recording, QStringLiteral("/videos/a.mp4"));
    QVERIFY(source);
    QVERIFY(source->noPlan);
    QVERIFY(source->keepSegments.isEmpty());
    QCOMPARE(source->acceptedCutCount, 0);
}

void TestExportSource::readFailureIsAnErrorNotAMissingPlan_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("decisions") << "cut_decisions"
                               << "读取剪辑计划失败: ";
    QTest::newRow("subtitles") << "subtitles"
                               << "读取字幕失败: ";
}

void TestExportSource::readFailureIsAnErrorNotAMissingPlan()
{
    QFETCH(QString, table);
    QFETCH(QString, prefix);
    // With a valid plan stored, the decisions can be read in the subtitles row, so its failure
    // comes from the dropped table alone.
    QCOMPARE(CutDecision::replaceForRecording(m_recording, { { 0, "keep", 0, 5000, {}, 1, true } }), 1);
    QSqlQuery query(Singleton<DatabaseManager>::instance().diskDatabase());
    QVERIFY(query.exec(QStringLiteral("DROP TABLE ") + table));

    QString error;
    const auto source = loadRecordingExportSource(m_recording, QStringLiteral("/videos/a.mp4"), &error);
    QVERIFY(!source);
    // The size check demands some detail after the fixed prefix.
    QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestExportSource)
#include "tst_export_source.moc"
