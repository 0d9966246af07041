// The notes that mark a recording file as the program's own while it is written: at the next
// start only a file a note names, still the very file the note was made for (device and inode),
// is taken up; a file a kill cut off inside a fragment is cut back to its last whole fragment and
// measured; one without a picture is not taken up; a video that lies in the folder without a note, or that
// stands at a noted name but is another file, is never touched.

#include "library/RecordingJournal.h"

#include "support/MediaChecks.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

using namespace orvanta;
using namespace orvanta::services::history;

namespace journaltest {

bool makeFragmentedVideo(const QString& path, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=320x240:rate=30"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("sine=frequency=440"), QStringLiteral("-t"),
                  QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("veryfast"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-movflags"),
                  QStringLiteral("frag_keyframe+empty_moov+default_base_moof"), QStringLiteral("-frag_duration"),
                  QStringLiteral("250000"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// A note of an earlier run (another run's token) for the file now at `path`.
bool writeNote(const QString& folder, const QString& name, const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    JournalNote note;
    note.device = quint64(st.st_dev);
    note.inode = quint64(st.st_ino);
    note.row.filePath = path;
    note.row.captureMode = QStringLiteral("monitor");
    note.row.audioSource = QStringLiteral("mic");
    note.marks.append({1000, database::RecordingMark::Cut, QString()});
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(journalNoteBytes(note)) > 0;
}

}  // namespace journaltest

class TestRecordingJournal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void onlyTheNotedFilesAreTakenUp();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestRecordingJournal::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_dir.isValid());
}

void TestRecordingJournal::onlyTheNotedFilesAreTakenUp()
{
    using namespace journaltest;
    const QString recordings = m_dir.filePath(QStringLiteral("recordings"));
    const QString notes = m_dir.filePath(QStringLiteral("recordings-in-progress"));
    QVERIFY(QDir().mkpath(recordings));

    // Killed inside a fragment.
    const QString killed = recordings + QStringLiteral("/killed.mp4");
    QVERIFY(makeFragmentedVideo(killed, 4));
    const qint64 whole = QFileInfo(killed).size();
    QVERIFY(QFile::resize(killed, whole * 3 / 4 + 7));
    QVERIFY(writeNote(notes, QStringLiteral("0000000000000001-1.json"), killed));

    // A noted name where another video stands now (the file was renamed and replaced).
    const QString replaced = recordings + QStringLiteral("/replaced.mp4");
    QVERIFY(makeFragmentedVideo(replaced, 1));
    QVERIFY(writeNote(notes, QStringLiteral("0000000000000001-2.json"), replaced));
    QVERIFY(QFile::rename(replaced, recordings + QStringLiteral("/renamed.mp4")));
    QVERIFY(makeFragmentedVideo(replaced, 2));
    QVERIFY(QFile::resize(replaced, QFileInfo(replaced).size() - 100));
    const QByteArray replacedDigest = test::fileSha256(replaced);

    // Only the header written: nothing of use.
    const QString headerOnly = recordings + QStringLiteral("/header-only.mp4");
    QVERIFY(makeFragmentedVideo(headerOnly, 1));
    {
        QFile file(headerOnly);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const qsizetype moof = bytes.indexOf("moof");
        QVERIFY(moof > 4);
        file.close();
        QVERIFY(QFile::resize(headerOnly, moof - 4));
    }
    QVERIFY(writeNote(notes, QStringLiteral("0000000000000001-3.json"), headerOnly));

    // A video without a note, cut off too.
    const QString stranger = recordings + QStringLiteral("/stranger.mp4");
    QVERIFY(makeFragmentedVideo(stranger, 2));
    QVERIFY(QFile::resize(stranger, QFileInfo(stranger).size() * 3 / 4 + 7));
    const QByteArray strangerDigest = test::fileSha256(stranger);

    // This run's own note is its running recording's: left alone.
    QVERIFY(writeNote(notes, newJournalNoteName(), stranger));

    const QList<LeftRecording> left = findLeftRecordings(notes);
    QCOMPARE(left.size(), 3);
    QHash<QString, LeftRecording> byPath;
    for (const LeftRecording& found : left)
        byPath.insert(found.note.row.filePath, found);

    const LeftRecording recovered = byPath.value(killed);
    QCOMPARE(int(recovered.state), int(LeftRecording::State::Recovered));
    QVERIFY(QFileInfo(killed).size() < whole * 3 / 4 + 7);
    QCOMPARE(recovered.fileSize, QFileInfo(killed).size());
    QCOMPARE(test::decodeComplaints(killed), QString());
    const qint64 lengthMs = test::fileLengthMs(killed);
    QVERIFY2(lengthMs > 1000 && std::abs(recovered.lengthMs - lengthMs) <= 50,
             qPrintable(QStringLiteral("measured %1 ms, ffprobe %2 ms").arg(recovered.lengthMs).arg(lengthMs)));
    QCOMPARE(recovered.note.marks.size(), 1);
    QCOMPARE(recovered.note.row.audioSource, QStringLiteral("mic"));

    QCOMPARE(int(byPath.value(replaced).state), int(LeftRecording::State::Gone));
    QCOMPARE(test::fileSha256(replaced), replacedDigest);

    QCOMPARE(int(byPath.value(headerOnly).state), int(LeftRecording::State::Empty));
    QVERIFY(QFileInfo::exists(headerOnly));

    QCOMPARE(test::fileSha256(stranger), strangerDigest);
}

QTEST_GUILESS_MAIN(TestRecordingJournal)
#include "tst_recording_journal.moc"
