/*
 * Tests writing subtitles as SRT text, from the format of a single time stamp to a complete export
 * out of the database. Rows built in memory go through writeSrtFile(), and the resulting files are
 * compared byte by byte. The last case stores a recording with its subtitles first and exports it
 * by id. The cases share one temporary folder but use different file names in it.
 */
#include "speech/SubtitleExporter.h"

#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta;
using orvanta::database::Subtitle;
using orvanta::services::subtitle::SubtitleExporter;

namespace
{

Subtitle row(qint64 start, qint64 end, const QString& raw, const QString& polished = {})
{
    Subtitle s;
    s.startMs = start;
    s.endMs = end;
    s.rawText = raw;
    s.polishedText = polished;
    return s;
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same
// here. Where the difference matters, the cases ask for existence separately.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSubtitleExporter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void formatsTimes_data();
    void formatsTimes();
    void writesExactBytes();
    void emptySetWritesNothing();
    void failedOpenLeavesNothing();
    void defaultPathIsAbsolute();
    void exportsRecordingFromDatabase();

private:
    std::unique_ptr<test::TestEnv> m_env;
    QTemporaryDir m_dir;
};

void TestSubtitleExporter::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    QVERIFY(m_dir.isValid());
}

void TestSubtitleExporter::formatsTimes_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00,000";
    QTest::newRow("negative") << qint64(-5) << "00:00:00,000";
    // 3723004 = 1 × 3600000 + 2 × 60000 + 3 × 1000 + 4.
    QTest::newRow("hour") << qint64(3723004) << "01:02:03,004";
    // Hours are not cut to two digits and do not wrap; two digits are only the minimum width.
    QTest::newRow("100 hours") << qint64(360000000) << "100:00:00,000";
    // Milliseconds are split off without rounding, otherwise this would become a full minute.
    QTest::newRow("just under a minute") << qint64(59999) << "00:00:59,999";
}

void TestSubtitleExporter::formatsTimes()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(SubtitleExporter::formatTimestamp(ms), text);
}

void TestSubtitleExporter::writesExactBytes()
{
    const QString path = m_dir.filePath(QStringLiteral("exact.srt"));
    // Blank rows use up no number; blank polished text falls back to the recognised one;
    // inner line breaks stay, outer space goes.
    const QList<Subtitle> rows { row(3723004, 3725000, QStringLiteral("  第一句\n两行 ")),
        row(3725000, 3726000, QStringLiteral("  ")),
        row(359999000, 360000000, QStringLiteral("raw"), QStringLiteral("   ")),
        row(360000000, 360001500, QStringLiteral("raw"), QStringLiteral("改过的")) };
    // Old text in the error must be gone after a successful write.
    QString error = QStringLiteral("old");
    QVERIFY(SubtitleExporter::writeSrtFile(rows, path, &error));
    QVERIFY(error.isEmpty());
    // A block is the number, the time line, the text and an empty line, and the empty line also
    // follows the last block.
    const QByteArray expected = QStringLiteral("1\n01:02:03,004 --> 01:02:05,000\n第一句\n两行\n\n"
                                               "2\n99:59:59,000 --> 100:00:00,000\nraw\n\n"
                                               "3\n100:00:00,000 --> 100:00:01,500\n改过的\n\n")
                                    .toUtf8();
    QCOMPARE(readAll(path), expected); // no BOM, no carriage return
}

void TestSubtitleExporter::emptySetWritesNothing()
{
    const QString path = m_dir.filePath(QStringLiteral("keep.srt"));
    // Puts a file with known content at the target, to show that the check for usable rows comes
    // before the file is opened for writing and truncated.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QString error;
    // A single row of blank text counts as no subtitles at all.
    QVERIFY(!SubtitleExporter::writeSrtFile({ row(0, 1, QStringLiteral(" ")) }, path, &error));
    QCOMPARE(error, QStringLiteral("无字幕"));
    QCOMPARE(readAll(path), QByteArray("old"));
    // The error pointer may be null, and a refused export must not create the file either.
    QVERIFY(!SubtitleExporter::writeSrtFile({}, m_dir.filePath(QStringLiteral("none.srt")), nullptr));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("none.srt"))));
}

void TestSubtitleExporter::failedOpenLeavesNothing()
{
    // This folder is never created, so the file in it cannot be opened. The export must report
    // that and not create the folder itself.
    const QString folder = m_dir.filePath(QStringLiteral("missing"));
    QString error;
    QVERIFY(
        !SubtitleExporter::writeSrtFile({ row(0, 1, QStringLiteral("a")) }, folder + QStringLiteral("/a.srt"), &error));
    // Only the fixed start of the message is compared; the rest is left open.
    QVERIFY2(error.startsWith(QStringLiteral("无法打开文件: ")), qPrintable(error));
    QVERIFY(!QFileInfo::exists(folder));
}

void TestSubtitleExporter::defaultPathIsAbsolute()
{
    // Only the last suffix is replaced, so the dot inside the name survives.
    QCOMPARE(SubtitleExporter::defaultSrtPath(QStringLiteral("/v/a.b.mp4")), QStringLiteral("/v/a.b.srt"));
    QCOMPARE(SubtitleExporter::defaultSrtPath(QStringLiteral("rel/x.mp4")),
        QDir::currentPath() + QStringLiteral("/rel/x.srt"));
}

void TestSubtitleExporter::exportsRecordingFromDatabase()
{
    QVERIFY(test::openFreshDatabase(m_dir));
    test::LogCapture log(m_dir.filePath(QStringLiteral("app.log")));
    log.mark();
    database::Recording recording;
    recording.filePath = m_dir.filePath(QStringLiteral("video.mp4"));
    recording.fileName = QStringLiteral("video.mp4");
    // The subtitles below are tied to the recording by its id, so it has to be stored first.
    QVERIFY(recording.store());
    // Stored out of order; the file follows start times.
    QVERIFY(Subtitle::insertBatch(recording.id,
                { { 2000, 3000, QStringLiteral("second"), {} }, { 0, 1000, QStringLiteral("first"), {} },
                    { 1000, 2000, QStringLiteral(" "), {} } },
                QStringLiteral("mock"))
        == 3);
    const QString path = SubtitleExporter::defaultSrtPath(recording.filePath);
    QString error;
    QVERIFY2(SubtitleExporter::exportRecording(recording.id, path, &error), qPrintable(error));
    // The blank row from 1000 to 2000 is stored but not written, and "second" gets number 2.
    QCOMPARE(readAll(path),
        QByteArray("1\n00:00:00,000 --> 00:00:01,000\nfirst\n\n2\n00:00:02,000 --> 00:00:03,000\nsecond\n\n"));
    // The logged number counts the rows of the recording, the blank one included: 3 here, although
    // the file holds two blocks.
    QCOMPARE(log.count(QStringLiteral("INF"), QStringLiteral("SubtitleExporter: 已导出 3 条字幕 → ") + path), 1);
    // The database is fresh and holds a single recording, so the next id has no subtitles and
    // gives the same error as an empty list.
    QVERIFY(!SubtitleExporter::exportRecording(recording.id + 1, m_dir.filePath(QStringLiteral("other.srt")), &error));
    QCOMPARE(error, QStringLiteral("无字幕"));
}

QTEST_GUILESS_MAIN(TestSubtitleExporter)
#include "tst_subtitleexporter.moc"
