/*
 * Checks how tutorial JSON becomes a Tutorial and goes back to JSON, all in memory: which inputs
 * are refused and with which message, how absent or wrongly typed fields are filled, which keys
 * survive a round trip and which step ids pass. The two table tests split into a _data slot that
 * declares columns and rows and a slot of the same name that runs once for each row and fetches
 * the columns by name. The slots share no state, so they can run alone or in any order.
 */
#include "tutorial/TutorialModel.h"

#include <QtTest>

using namespace orvanta::services::tutorial;

namespace
{

// Malformed text or a top level that is no object comes back as an empty object, so a typo in a
// test literal shows up as a tutorial without schema_version and not as a parse error.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class TestTutorialModel : public QObject
{
    Q_OBJECT
private slots:
    void statusKeysAndLabels();
    void rejectsUnreadableFiles_data();
    void rejectsUnreadableFiles();
    void readsFieldsWithDefaults();
    void keepsUnknownKeysThroughSave();
    void stepIdRule_data();
    void stepIdRule();
};

void TestTutorialModel::statusKeysAndLabels()
{
    // Keys are the ASCII words stored in the file, labels the Chinese text for display, which is
    // why the loop decodes one as Latin-1 and the other as UTF-8.
    const struct {
        StepStatus status;
        const char* key;
        const char* label;
    } table[] = {
        { StepStatus::NeedsVoice, "needs_voice", "待配音" },
        { StepStatus::Voiced, "voiced", "已配音" },
        { StepStatus::Recording, "recording", "录制中" },
        { StepStatus::Recorded, "recorded", "已录" },
        { StepStatus::NeedsRetake, "needs_retake", "需重录" },
    };
    for (const auto& row : table) {
        QCOMPARE(stepStatusKey(row.status), QString::fromLatin1(row.key));
        QCOMPARE(stepStatusLabel(row.status), QString::fromUtf8(row.label));
        QCOMPARE(stepStatusFromKey(QString::fromLatin1(row.key)), std::optional<StepStatus>(row.status));
    }
    // Numbers outside the enum, here 7 and -1, fall back to the key and label of NeedsVoice, so
    // writing such a status still yields a key that can be read back.
    QCOMPARE(stepStatusKey(static_cast<StepStatus>(7)), QStringLiteral("needs_voice"));
    QCOMPARE(stepStatusLabel(static_cast<StepStatus>(-1)), QStringLiteral("待配音"));
    // The reverse lookup is case sensitive and has no fallback of its own: an unknown key gives an
    // empty optional, and the caller picks the default.
    QVERIFY(!stepStatusFromKey(QStringLiteral("Recorded")));
}

void TestTutorialModel::rejectsUnreadableFiles_data()
{
    // LoadError travels as an int, so a mismatch in the test prints as two numbers.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    // One message covers an absent version and a useless one: 0, the text "1" and 1.5 are all
    // treated as if schema_version were not there.
    const QString noVersion = QStringLiteral("tutorial.json 无法识别：缺少 schema_version");
    QTest::newRow("no version") << QByteArray(R"({"id":"tut_a"})") << int(LoadError::Invalid) << noVersion;
    QTest::newRow("version 0") << QByteArray(R"({"schema_version":0,"id":"tut_a"})") << int(LoadError::Invalid)
                               << noVersion;
    QTest::newRow("version as text") << QByteArray(R"({"schema_version":"1","id":"tut_a"})") << int(LoadError::Invalid)
                                     << noVersion;
    QTest::newRow("fractional version") << QByteArray(R"({"schema_version":1.5,"id":"tut_a"})")
                                        << int(LoadError::Invalid) << noVersion;
    // A whole number above the supported one gets its own error code, so a caller can tell a file
    // from a newer program from a damaged one. The message carries both numbers.
    QTest::newRow("newer") << QByteArray(R"({"schema_version":2,"id":"tut_a"})") << int(LoadError::NewerSchema)
                           << QStringLiteral(
                                  "教程由更新版本的 Orvanta 创建（schema_version=2，本版本支持到 1），请升级 Orvanta");
    // An id of the wrong type, here the number 7, counts as missing; it is not converted to text.
    QTest::newRow("no id") << QByteArray(R"({"schema_version":1,"id":7})") << int(LoadError::Invalid)
                           << QStringLiteral("tutorial.json 缺少 id");
    // One bad step refuses the whole tutorial, even with good steps on both sides of it. Dropping
    // the step would lose it at the next save.
    QTest::newRow("a step without id") << QByteArray(
        R"({"schema_version":1,"id":"tut_a","steps":[{"id":"s1"},{"title":"x"},{"id":"s3"}]})")
                                       << int(LoadError::Invalid) << QStringLiteral("tutorial.json 有一步缺少 id");
    QTest::newRow("a step that is no object")
        << QByteArray(R"({"schema_version":1,"id":"tut_a","steps":[3]})") << int(LoadError::Invalid)
        << QStringLiteral("tutorial.json 有一步缺少 id");
    QTest::newRow("a step id leaving the folder")
        << QByteArray(R"({"schema_version":1,"id":"tut_a","steps":[{"id":"../../x"}]})") << int(LoadError::Invalid)
        << QStringLiteral("tutorial.json 有一步 id 不合法：「../../x」（只能用字母、数字、_ 和 -）");
    QTest::newRow("control characters are escaped in the message")
        << QByteArray(R"({"schema_version":1,"id":"tut_a","steps":[{"id":"s1\n"}]})") << int(LoadError::Invalid)
        << QStringLiteral("tutorial.json 有一步 id 不合法：「s1\\u000a」（只能用字母、数字、_ 和 -）");
}

void TestTutorialModel::rejectsUnreadableFiles()
{
    QFETCH(QByteArray, json);
    QFETCH(int, error);
    QFETCH(QString, message);
    // Starts as None so that the comparison below proves the call itself set the error.
    LoadError gotError = LoadError::None;
    QString gotMessage;
    QVERIFY(!tutorialFromJson(QJsonDocument::fromJson(json).object(), &gotError, &gotMessage));
    QCOMPARE(int(gotError), error);
    QCOMPARE(gotMessage, message);
}

void TestTutorialModel::readsFieldsWithDefaults()
{
    // Each step carries different odd input: s1 has wrong types and a miscased status, s2 has
    // fractional numbers, and s3 has an explicit null voice and no status.
    const QJsonObject o = parse(R"({
        "schema_version": 1, "id": "tut_a", "title": "T", "audience": "devs",
        "voice": {"voice_id": "v1", "pitch": 1.3},
        "steps": [
          {"id": "s1", "status": "Recorded", "assets": ["assets/a.png", 3, null], "voice": {},
           "takes": {"not": "an array"}},
          {"id": "s2", "status": "recorded", "voice": {"path": "voice/s2.wav", "duration_ms": 1234.9,
           "chars": 12.5, "hash": "h", "synthesized_at": "t"}},
          {"id": "s3", "voice": null}
        ],
        "created_by": "claude", "created_at": "c", "updated_at": "u"})");
    // Starts as Invalid to show that a successful read resets the error to None.
    LoadError error = LoadError::Invalid;
    const std::optional<Tutorial> t = tutorialFromJson(o, &error);
    QVERIFY(t);
    QCOMPARE(int(error), int(LoadError::None));
    QCOMPARE(t->voice.voiceId, QStringLiteral("v1"));
    // The voice gives no speed, so this is the default; the pitch of 1.3 comes from the file.
    QCOMPARE(t->voice.speed, 1.11);
    QCOMPARE(t->voice.pitch, 1.3);
    QCOMPARE(t->createdBy, QStringLiteral("claude"));
    QCOMPARE(t->steps.size(), 3);
    // Wrong values inside s1 are softened, not refused: "Recorded" is no known key and becomes
    // NeedsVoice, the 3 and the null drop out of assets, an empty voice object means no voice, and
    // takes that are no array become an empty list.
    const TutorialStep& s1 = t->steps.at(0);
    QCOMPARE(s1.status, StepStatus::NeedsVoice);
    QCOMPARE(s1.assets, QStringList { QStringLiteral("assets/a.png") });
    QVERIFY(!s1.voice);
    QVERIFY(s1.takes.isEmpty());
    const TutorialStep& s2 = t->steps.at(1);
    QCOMPARE(s2.status, StepStatus::Recorded);
    QVERIFY(s2.voice);
    // The two numbers are read differently: the duration is cut from 1234.9 to 1234, while chars
    // of 12.5 is no whole number and becomes 0, not 12.
    QCOMPARE(s2.voice->durationMs, qint64(1234));
    QCOMPARE(s2.voice->chars, 0);
    QCOMPARE(s2.voice->path, QStringLiteral("voice/s2.wav"));
    QCOMPARE(t->indexOfStep(QStringLiteral("s2")), 1);
    QCOMPARE(t->indexOfStep(QStringLiteral("S2")), -1);

    // A step without a voice is written with "voice": null.
    const QJsonObject written = t->toJson();
    // Steps 0 and 2 had {} and null as voice, and both are written as null. A missing key would be
    // Undefined, for which isNull() is false, so this also proves that the key is there.
    QVERIFY(written.value(QLatin1String("steps")).toArray().at(0).toObject().value(QLatin1String("voice")).isNull());
    QVERIFY(written.value(QLatin1String("steps")).toArray().at(2).toObject().value(QLatin1String("voice")).isNull());
}

void TestTutorialModel::keepsUnknownKeysThroughSave()
{
    // Unknown keys sit at each level: style and builds at the top, note_for_me in a step, custom
    // in a take, secret_knob and engine in the two voice objects. The first two levels and the
    // takes keep theirs; voice objects are written from known keys, so theirs are dropped.
    const QJsonObject o = parse(R"({
        "schema_version": 1, "id": "tut_a", "style": {"name": "calm"}, "builds": [{"file": "build/a.mp4"}],
        "voice": {"voice_id": "v", "speed": 1.2, "pitch": 1.0, "secret_knob": 5},
        "steps": [{"id": "s1", "take_seq": 7, "note_for_me": "keep",
                   "takes": [{"take_id": "s1_t7", "custom": true}],
                   "voice": {"path": "voice/s1.wav", "duration_ms": 900, "chars": 3, "hash": "h",
                             "synthesized_at": "t", "engine": "x"}}]})");
    std::optional<Tutorial> t = tutorialFromJson(o);
    QVERIFY(t);
    // Changing a known field shows that the output merges new values with the kept keys and is no
    // plain echo of the input.
    t->title = QStringLiteral("changed");
    const QJsonObject w = t->toJson();
    QCOMPARE(w.value(QLatin1String("style")), o.value(QLatin1String("style")));
    QCOMPARE(w.value(QLatin1String("builds")), o.value(QLatin1String("builds")));
    QCOMPARE(w.value(QLatin1String("title")).toString(), QStringLiteral("changed"));
    QCOMPARE(w.value(QLatin1String("voice")).toObject(),
        (QJsonObject { { "voice_id", "v" }, { "speed", 1.2 }, { "pitch", 1.0 } }));
    const QJsonObject step = w.value(QLatin1String("steps")).toArray().at(0).toObject();
    QCOMPARE(step.value(QLatin1String("take_seq")).toInt(), 7);
    QCOMPARE(step.value(QLatin1String("note_for_me")).toString(), QStringLiteral("keep"));
    QCOMPARE(step.value(QLatin1String("takes")), o.value(QLatin1String("steps"))[0][QLatin1String("takes")]);
    const QJsonObject voice = step.value(QLatin1String("voice")).toObject();
    QVERIFY(!voice.contains(QLatin1String("engine")));
    // QJsonObject::keys() is sorted, so the expected list has to stay in alphabetical order.
    QCOMPARE(voice.keys(), (QStringList { "chars", "duration_ms", "hash", "path", "synthesized_at" }));
    // Known keys always appear, with their written types.
    for (const char* key : { "status", "action_hint", "expected_view", "narration", "title", "assets" })
        QVERIFY2(step.contains(QLatin1String(key)), key);
    QCOMPARE(step.value(QLatin1String("status")).toString(), QStringLiteral("needs_voice"));
    // A second round trip changes nothing.
    QCOMPARE(tutorialFromJson(w)->toJson(), w);
}

// An id has at most 64 characters, all ASCII letters, digits, _ or -, and a dash may not come
// first. Step ids with separators or dots could otherwise lead out of a folder once they are used
// in a path.
void TestTutorialModel::stepIdRule_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::newRow("s1") << "s1" << true;
    QTest::newRow("intro-2_b") << "intro-2_b" << true;
    QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << true;
    QTest::newRow("65 characters") << QString(65, QLatin1Char('a')) << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("leading dash") << "-s1" << false;
    // A pattern closed with $ would also match before a last newline; this row holds the rule to
    // the whole string.
    QTest::newRow("final newline") << "s1\n" << false;
    // These count as letters in Unicode, so the row pins the rule to ASCII.
    QTest::newRow("non-ascii") << "步骤1" << false;
}

void TestTutorialModel::stepIdRule()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QCOMPARE(isValidStepId(id), valid);
}

QTEST_GUILESS_MAIN(TestTutorialModel)
#include "tst_tutorial_model.moc"
