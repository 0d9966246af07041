// Reference documents of the DashScope consent dialog: a bounded read of a regular file only,
// each refusal shown in the row while the earlier choice stays, and never a stalled GUI thread.

#include "ui/speech/SubtitleConsentDialog.h"

#include "support/GuiHeartbeat.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/speech/ReferenceDocument.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace orvanta;

namespace
{

// The engine flag is what gives the dialog its reference row; the other fields are left at their
// defaults.
BatchConsentInfo dashScopeInfo()
{
    BatchConsentInfo info;
    info.recordingCount = 1;
    info.dashScopeEngine = true;
    return info;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A short write counts as a failure too, so a full disk cannot leave a fixture of the wrong
    // size unnoticed.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Chooses `path` and waits for its read: whether it was taken.
bool choose(SubtitleConsentDialog& dialog, const QString& path)
{
    // Three states: -1 while the read is pending, then 0 for refused or 1 for taken. A timeout is
    // reported as false as well.
    int answer = -1;
    dialog.setReferenceFile(path, [&answer](bool accepted) { answer = accepted ? 1 : 0; });
    if (!QTest::qWaitFor([&answer] { return answer >= 0; }, 10000))
        return false;
    return answer == 1;
}

} // namespace

// The fixtures are created once and shared by the tests, which only read them. QTemporaryDir
// removes them when the object is destroyed.
class TestSpeechReference : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusalsKeepTheEarlierChoice_data();
    void refusalsKeepTheEarlierChoice();
    void removeClearsTheChoice();
    void procFileReadsBounded();

private:
    QTemporaryDir m_dir;
    QString m_good;
};

void TestSpeechReference::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_good = m_dir.filePath(QStringLiteral("讲稿.md"));
    // The blanks around the text are deliberate: they must be trimmed from what the dialog
    // returns.
    QVERIFY(writeFile(m_good, "  # 讲稿\nOrvanta 录屏\n\n"));
    // These two files sit on either side of the limit: the maximum itself is accepted, one byte
    // more is refused.
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("exact.txt")), QByteArray(kMaxReferenceBytes, 'a')));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("over.txt")), QByteArray(kMaxReferenceBytes + 1, 'a')));
    // The length is given because the text contains zero bytes: 2 for the byte order mark and 5 ×
    // 2 for the letters make 12. Without it the array would end at the first zero.
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("utf16.txt")), QByteArray("\xff\xfeH\0e\0l\0l\0o\0", 12)));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("blank.txt")), " \n\t\r\n  "));
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
}

void TestSpeechReference::refusalsKeepTheEarlierChoice_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::newRow("exactly 2 MiB") << "exact.txt" << "";
    QTest::newRow("one byte more") << "over.txt" << "「over.txt」太大（超过 2 MB），请选讲稿或术语表这类纯文本文件";
    QTest::newRow("UTF-16") << "utf16.txt" << "「utf16.txt」不是纯文本，请另存为 .md 或 .txt 后再选";
    QTest::newRow("blank") << "blank.txt" << "「blank.txt」是空文件";
    // The FIFO and /dev/zero must be refused by their file type: one may never open, the other
    // never ends. Messages quote the last part of the path only.
    QTest::newRow("FIFO") << "pipe" << "打不开「pipe」：不是普通文件";
    QTest::newRow("/dev/zero") << "/dev/zero" << "打不开「zero」：不是普通文件";
    QTest::newRow("folder") << "/tmp" << "打不开「tmp」：这是一个文件夹";
    QTest::newRow("missing") << "missing.md" << "打不开「missing.md」：不存在";
}

void TestSpeechReference::refusalsKeepTheEarlierChoice()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    // Fixture names are relative to the temporary folder; absolute paths are used as they are.
    if (!path.startsWith(QLatin1Char('/')))
        path = m_dir.filePath(path);
    SubtitleConsentDialog dialog(nullptr, QString(), dashScopeInfo());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("consentReferenceFile"));
    auto* clear = dialog.findChild<QPushButton*>(QStringLiteral("consentReferenceClearButton"));
    // A valid choice is made first, so that each refusal has something to preserve.
    QVERIFY(choose(dialog, m_good));
    QCOMPARE(dialog.referenceText(), QStringLiteral("# 讲稿\nOrvanta 录屏"));
    // The count covers the trimmed text including blanks and the line break: 4 + 1 + 10 = 15.
    QCOMPARE(label->text(), QStringLiteral("已选：讲稿.md（15 字）"));

    QTest::qWait(100); // the first paint of the row is not under test

    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QTest::qWait(30);
    auto* accept = dialog.findChild<QPushButton*>(QStringLiteral("consentAcceptButton"));
    QElapsedTimer clock;
    clock.start();
    int answer = -1;
    dialog.setReferenceFile(path, [&answer](bool taken) { answer = taken ? 1 : 0; });
    // Measures the call alone, which must return without waiting for the file.
    const qint64 elapsed = clock.elapsed();
    // Read on the pool: the dialog waits for it with its accept button off.
    QVERIFY(!accept->isEnabled());
    // The result arrives through the event loop, which this macro keeps running while it polls.
    QTRY_VERIFY_WITH_TIMEOUT(answer >= 0, 10000);
    QVERIFY(accept->isEnabled());
    const bool accepted = answer == 1;
    QTest::qWait(30);
    if (message.isEmpty()) {
        // The file is pure ASCII, so its length in characters equals its length in bytes and shows
        // that nothing was cut off.
        QCOMPARE(dialog.referenceText().size(), int(kMaxReferenceBytes));
        QCOMPARE(label->property("state").toString(), QStringLiteral("normal"));
    } else {
        QCOMPARE(label->text(), message);
        QCOMPARE(label->property("state").toString(), QStringLiteral("error"));
        QCOMPARE(dialog.referenceText(), QStringLiteral("# 讲稿\nOrvanta 录屏"));
        QVERIFY(clear->isEnabled());
    }
    QCOMPARE(accepted, message.isEmpty());
    // The time bounds come last: a slow machine must not hide the checks above.
    ORVANTA_TIME_BOUND(elapsed < 100, QString::number(elapsed));
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

void TestSpeechReference::removeClearsTheChoice()
{
    SubtitleConsentDialog dialog(nullptr, QString(), dashScopeInfo());
    // A refusal with no earlier choice must not stop the next, valid file from being taken.
    QVERIFY(!choose(dialog, m_dir.filePath(QStringLiteral("blank.txt"))));
    QVERIFY(choose(dialog, m_good));
    auto* clear = dialog.findChild<QPushButton*>(QStringLiteral("consentReferenceClearButton"));
    clear->click();
    // Clearing brings back the initial state in all three places: the text, the label and the
    // disabled button.
    QVERIFY(dialog.referenceText().isEmpty());
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("consentReferenceFile"))->text(),
        QStringLiteral("未选择，按普通方式识别"));
    QVERIFY(!clear->isEnabled());
}

// A /proc file claims size 0 and is read to its end anyway.
void TestSpeechReference::procFileReadsBounded()
{
    // Called directly, without the dialog, so it returns its result at once. A reader that trusted
    // the reported size would return nothing here; the "Name:" at the start shows that real
    // content was read.
    const ReferenceDocument document = readReferenceDocument(QStringLiteral("/proc/self/status"));
    QVERIFY(document.ok);
    QVERIFY(document.text.startsWith(QStringLiteral("Name:")));
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestSpeechReference)

#include "tst_speech_reference.moc"
