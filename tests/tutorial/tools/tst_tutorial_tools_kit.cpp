// The checks the tutorial tools share: narration length, voice arguments, step needs, paths
// inside a tutorial, asset references, busy order and the voice cache key.

#include "fs/SafeRemove.h"
#include "tutorial/tools/StepTts.h"
#include "tutorial/tools/TutorialToolKit.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta::mcp;
using namespace orvanta::mcp::tutorialtools;

namespace
{

// QVERIFY in a helper returns from the helper alone: the failure is recorded, yet the calling test
// runs on with the file missing. Parent folders are made first, so callers can name deep paths
// directly.
void touch(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// QtTest runs each slot as a test, and a slot ending in _data fills the table for the slot of the
// same name. A renamed test has to take its _data slot along, or it runs without rows.
class TestTutorialToolsKit : public QObject
{
    Q_OBJECT
private slots:
    void narrationLimit_data();
    void narrationLimit();
    void readVoice_data();
    void readVoice();
    void needsAndVoiceJson();
    void safeTutorialFile();
    void assetReferences();
    void stringArrays();
    void busyOrder();
    void cacheKey();
};

void TestTutorialToolsKit::narrationLimit_data()
{
    // Column names and types must match the QFETCH calls in narrationLimit(); a mismatch shows up
    // at run time, not when compiling.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::newRow("1000") << QString(1000, QChar(u'字')) << true;
    QTest::newRow("1001") << QString(1001, QChar(u'字')) << false;
    // The raw string has 1004 characters; it fits because the outer blanks and the newline are not
    // counted.
    QTest::newRow("1000 trimmed") << "  " + QString(1000, QChar(u'字')) + "\n " << true;
    // 1000 characters outside the BMP are 2000 UTF-16 units: still 1000 code points.
    QString astral;
    // Each pass appends one code point, stored as a surrogate pair, so a limit based on
    // QString::size() would already refuse the text after 500 of them.
    for (int i = 0; i < 1000; ++i)
        astral += QString::fromUcs4(U"😀", 1);
    QTest::newRow("1000 astral") << astral << true;
    // The message must say 1001 here too; counting UTF-16 units would report 2002.
    QTest::newRow("1001 astral") << astral + QString::fromUcs4(U"😀", 1) << false;
}

void TestTutorialToolsKit::narrationLimit()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    const QString error = narrationTooLong("steps[3]", text);
    // An empty string means the text fits, so the error text doubles as the result flag.
    QCOMPARE(error.isEmpty(), fits);
    if (!fits) {
        // One literal serves both failing rows because each is 1001 code points long. A row with
        // another excess length would need its own expected text.
        QCOMPARE(
            error, QString("narration_too_long — steps[3] 的口播 1001 字，超过单步上限 1000 字；请拆成多步或精简"));
    }
    QCOMPARE(narrationLength("   "), 0);
}

void TestTutorialToolsKit::readVoice_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("voiceId");
    QTest::addColumn<double>("speed");
    // Undefined and null both count as no voice argument: no error, and the starting values "old"
    // and 1.5 stay.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << ""
                            << "old" << 1.5;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << ""
                          << "old" << 1.5;
    QTest::newRow("array") << QJsonValue(QJsonArray()) << "voice 必须是对象 {voice_id?, speed?, pitch?}"
                           << "old" << 1.5;
    // A blank voice_id is not the same as a missing one: it clears the id instead of keeping
    // "old". The speed has no key here and keeps 1.5.
    QTest::newRow("blank id") << QJsonValue(QJsonObject { { "voice_id", "  " } }) << ""
                              << "" << 1.5;
    // Both ends of the speed range are inclusive, as this row and the next show; 0.19 and 3.01
    // fall just outside, and a refused speed is not stored.
    QTest::newRow("speed 0.2") << QJsonValue(QJsonObject { { "speed", 0.2 } }) << ""
                               << "old" << 0.2;
    QTest::newRow("speed 3") << QJsonValue(QJsonObject { { "speed", 3 } }) << ""
                             << "old" << 3.0;
    QTest::newRow("speed 0.19") << QJsonValue(QJsonObject { { "speed", 0.19 } }) << "voice.speed 须在 0.2–3 之间"
                                << "old" << 1.5;
    QTest::newRow("speed 3.01") << QJsonValue(QJsonObject { { "speed", 3.01 } }) << "voice.speed 须在 0.2–3 之间"
                                << "old" << 1.5;
    // A number given as text is refused rather than converted, with the same message as a value
    // out of range.
    QTest::newRow("speed text") << QJsonValue(QJsonObject { { "speed", "1.0" } }) << "voice.speed 须在 0.2–3 之间"
                                << "old" << 1.5;
    // The id is applied before the pitch is checked, so the voice already holds "v2" when the
    // error comes back. A caller that needs the old settings after an error must work on a copy.
    QTest::newRow("pitch 0.05") << QJsonValue(QJsonObject { { "voice_id", "v2" }, { "pitch", 0.05 } })
                                << "voice.pitch 须在 0.1–3 之间"
                                << "v2" << 1.5;
}

void TestTutorialToolsKit::readVoice()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    QFETCH(QString, voiceId);
    QFETCH(double, speed);
    // Every row starts from these values, so an expected "old" or 1.5 means that the call left the
    // field alone.
    VoiceSettings voice { "old", 1.5, 1.0 };
    // The namespace is spelled out because inside the class the plain name finds the test slot,
    // not the function under test.
    QCOMPARE(tutorialtools::readVoice(value, voice), error);
    QCOMPARE(voice.voiceId, voiceId);
    QCOMPARE(voice.speed, speed);
}

void TestTutorialToolsKit::needsAndVoiceJson()
{
    QCOMPARE(needsOf(StepStatus::NeedsVoice), QJsonArray({ "tts", "record" }));
    QCOMPARE(needsOf(StepStatus::NeedsRetake), QJsonArray({ "record" }));
    QCOMPARE(needsOf(StepStatus::Recorded), QJsonArray());
    // A number cast to StepStatus has to be answered as well; 9 gives an empty list.
    QCOMPARE(needsOf(static_cast<StepStatus>(9)), QJsonArray());

    Tutorial tutorial;
    tutorial.id = "tut_a";
    TutorialStep step;
    step.id = "s1";
    // The test creates no such folder, so stepJson must build the path from the store root, the
    // tutorial id and the voice's relative path without looking at the disk.
    const TutorialStore store("/lib/tutorials");
    // value() gives Undefined for a missing key, and isNull() is false for that, so the key must
    // be present with an explicit null.
    QVERIFY(stepJson(store, tutorial, step).value("voice").isNull());
    step.voice = orvanta::services::tutorial::StepVoice { "voice/abc.wav", 1234, 7, "h", "t" };
    step.status = StepStatus::Voiced;
    const QJsonObject json = stepJson(store, tutorial, step);
    // The whole object is compared: the remaining voice fields "h" and "t" must not show up in it,
    // and a new key breaks this check.
    QCOMPARE(json.value("voice").toObject(),
        QJsonObject({ { "path", "/lib/tutorials/tut_a/voice/abc.wav" }, { "duration_ms", 1234 }, { "chars", 7 } }));
    QCOMPARE(json.value("status_label").toString(), QString("已配音"));
    QCOMPARE(json.value("needs").toArray(), QJsonArray({ "record" }));
}

void TestTutorialToolsKit::safeTutorialFile()
{
    QTemporaryDir dir;
    const QString tut = dir.filePath("tut_a");
    touch(tut + "/build/v.mp4");
    touch(dir.filePath("outside.mp4"));
    QDir().mkpath(tut + "/build/sub");
    // The link sits inside the tutorial but its target lies outside, so a check of the path text
    // alone would let it through.
    QVERIFY(QFile::link(dir.filePath("outside.mp4"), tut + "/build/link.mp4"));
    QDir().mkpath(dir.filePath("elsewhere"));
    touch(dir.filePath("elsewhere/in.mp4"));
    // Here the folder is the link and in.mp4 under it is a regular file, so a link check on the
    // last path part alone would miss it.
    QVERIFY(QFile::link(dir.filePath("elsewhere"), tut + "/linked"));

    QString abs;
    QVERIFY(tutorialtools::safeTutorialFile(tut, "build/v.mp4", &abs));
    QCOMPARE(abs, tut + "/build/v.mp4");
    // Backslashes are taken as separators, and the output pointer may be null when the caller
    // wants just the verdict.
    QVERIFY(tutorialtools::safeTutorialFile(tut, "build\\v.mp4", nullptr));
    // Being missing is not the one reason to refuse: both ../ paths lead to the existing
    // outside.mp4, and build/sub is an existing folder. BUILD must be refused even where the file
    // system ignores case.
    for (const char* bad : { "", "/etc/passwd", "../outside.mp4", "build/../../outside.mp4", "build/sub",
             "build/missing.mp4", "build/link.mp4", "linked/in.mp4", "BUILD/v.mp4" }) {
        // On refusal the output keeps its old value, so callers must look at the return value and
        // not at the path.
        QString out = "untouched";
        QVERIFY2(!tutorialtools::safeTutorialFile(tut, bad, &out), bad);
        QCOMPARE(out, QString("untouched"));
    }
}

void TestTutorialToolsKit::assetReferences()
{
    QTemporaryDir dir;
    const QString tut = dir.filePath("tut_a");
    touch(tut + "/assets/logo.png");
    touch(tut + "/assets/sources.json", "{}");
    touch(tut + "/assets/sub/deep.png");
    touch(dir.filePath("secret.txt"));
    QVERIFY(QFile::link(dir.filePath("secret.txt"), tut + "/assets/leak.png"));

    // Both spellings become the same reference after trimming and turning the backslash round, so
    // the list, rewritten in place, shrinks from two entries to one.
    QStringList refs { " assets\\logo.png ", "assets/logo.png" };
    QCOMPARE(normalizeAssetRefs(tut, refs), QString());
    QCOMPARE(refs, QStringList { "assets/logo.png" });

    // Several of these exist on disk and are still refused: deep.png lies a level too low,
    // sources.json is the provenance list, and leak.png is a link out of the folder.
    for (const char* bad : { "logo.png", "assets/sub/deep.png", "assets/sources.json", "Assets/logo.png",
             "assets/none.png", "assets/leak.png", "assets/" }) {
        // A valid reference comes first to show that one bad entry fails the whole list and that
        // the error quotes the bad one.
        QStringList list { "assets/logo.png", bad };
        const QString error = normalizeAssetRefs(tut, list);
        QVERIFY2(error.startsWith(QString("asset_not_found — ")) && error.contains(QString("「%1」").arg(bad)), bad);
        QCOMPARE(list.size(), 2);
    }
    // With no references the tutorial folder is not needed, so an empty folder path passes.
    QStringList none;
    QCOMPARE(normalizeAssetRefs(QString(), none), QString());
    QStringList one { "assets/logo.png" };
    QVERIFY(!normalizeAssetRefs(QString(), one).isEmpty()); // no folder yet: nothing to reference
}

void TestTutorialToolsKit::stringArrays()
{
    bool ok = true;
    // One element of the wrong type discards the whole array: "a" is not returned as a partial
    // result.
    QCOMPARE(stringArray(QJsonArray { "a", 1 }, &ok), QStringList());
    QVERIFY(!ok);
    QCOMPARE(stringArray(QJsonValue("a"), &ok), QStringList());
    QVERIFY(!ok);
    // An empty array and a refused value both return an empty list; ok alone tells them apart.
    QCOMPARE(stringArray(QJsonArray(), &ok), QStringList());
    QVERIFY(ok);
    // Blanks are kept here; trimming is left to later steps such as normalizeAssetRefs.
    QCOMPARE(stringArray(QJsonArray { " a", "b" }, &ok), QStringList({ " a", "b" }));
    QVERIFY(ok);
}

void TestTutorialToolsKit::busyOrder()
{
    Shared shared;
    // No callback is set yet, so busyReason has to cope with empty ones and report nothing.
    QCOMPARE(busyReason(shared, "tut_a"), QString());
    shared.deps.isComposeBusy = [](const QString& id) { return id == "tut_a"; };
    // The conditions pile up from here without being cleared, so each later check also proves
    // precedence: recording outranks composing, and voicing outranks both.
    QVERIFY(busyReason(shared, "tut_a").startsWith("compose_in_progress — "));
    shared.deps.isTutorialRecording = [](const QString& id) { return id == "tut_a"; };
    QVERIFY(busyReason(shared, "tut_a").startsWith("step_recording_in_progress — "));
    shared.ttsActive.insert("tut_a");
    QCOMPARE(busyReason(shared, "tut_a"), QString("tts_in_progress — 这个教程正在配音，等 step_tts 返回"));
    // Being busy is counted per tutorial: tut_b stays free although every condition holds for
    // tut_a.
    QCOMPARE(busyReason(shared, "tut_b"), QString());
}

void TestTutorialToolsKit::cacheKey()
{
    const auto sha = [](const QString& s) {
        return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha256).toHex());
    };
    // The text is trimmed and both numbers get three decimals. The %1 in the narration must
    // survive as it is, which chained arg() calls would not ensure. A change to this layout makes
    // existing cache entries unreachable.
    QCOMPARE(ttsCacheKey("  你好 %1 \n", "zh_v", 1.11, 1.02), sha("v1|wav24000|zh_v|1.110|1.020|你好 %1"));
    // The two speeds become 1.110 and 1.100; rounding to one decimal would give both the same key
    // and play the wrong audio.
    QVERIFY(ttsCacheKey("a", "v", 1.11, 1.0) != ttsCacheKey("a", "v", 1.1, 1.0));
    QVERIFY(ttsCacheKey("a", "v", 1.1, 1.0) != ttsCacheKey("a", "w", 1.1, 1.0));
}

QTEST_GUILESS_MAIN(TestTutorialToolsKit)
#include "tst_tutorial_tools_kit.moc"
