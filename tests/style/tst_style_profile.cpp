// The style profile checks: each rule's message with its path, the order in which rules are
// met, the size limits and the built-in neutral profile.

#include "style/StyleProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace orvanta::services::style;

namespace
{

// Stops the whole test program on malformed JSON, so a typing error in a fixture cannot pass for a
// refusal by the profile check.
QJsonObject parse(const QByteArray& json)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", json.constData());
    return doc.object();
}

// A valid minimal profile with `extra` merged in at the root (a "meta" in `extra` replaces keys
// of the minimal meta one by one).
QJsonObject profileWith(const QByteArray& extra)
{
    QJsonObject profile = parse(R"({"meta":{"id":"daily-tips","name":"x","instructor":"a1"}})");
    const QJsonObject more = parse(extra);
    for (auto it = more.begin(); it != more.end(); ++it) {
        // Only an object is merged into the minimal meta. Any other value, such as the [] and null
        // in messages_data(), replaces meta as a whole, which is how those rows reach the rule
        // that meta is required.
        if (it.key() == QLatin1String("meta") && it.value().isObject()) {
            QJsonObject meta = profile.value("meta").toObject();
            const QJsonObject patch = it.value().toObject();
            for (auto p = patch.begin(); p != patch.end(); ++p) {
                if (p.value().isUndefined())
                    meta.remove(p.key());
                else
                    meta.insert(p.key(), p.value());
            }
            profile.insert("meta", meta);
        } else {
            // Outside meta a key is replaced completely, with no merging further down.
            profile.insert(it.key(), it.value());
        }
    }
    return profile;
}

// Repeats a string rather than a single QChar, because an emoji takes two UTF-16 units and would
// not fit in one.
QString repeat(const QString& unit, int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += unit;
    return out;
}

QString idMessage(const QString& key, const QString& value)
{
    // The two-argument arg() fills both places in one pass, so a percent sign with a digit in
    // `value` would stay as it is.
    return QString("meta.%1「%2」不合法：小写字母 / 数字开头，只含小写字母、数字、_、-，最长 48（如 \"daily-tips\"）")
        .arg(key, value);
}

} // namespace

class TestStyleProfile : public QObject
{
    Q_OBJECT
private slots:
    void minimalProfileGetsVersion();
    void messages_data();
    void messages();
    void versionRules();
    void sizeBoundary();
    void guideBytesAndCodePoints();
    void validIds_data();
    void validIds();
    void neutralProfile();
};

void TestStyleProfile::minimalProfileGetsVersion()
{
    QJsonObject profile = profileWith("{}");
    QCOMPARE(validateProfile(profile), QString());
    // validateProfile() changes the caller's object: a missing schema_version is written as 1.
    QCOMPARE(profile.value("schema_version"), QJsonValue(1));

    // A later failure still leaves the version written; nothing else is touched.
    QJsonObject failing = profileWith(R"({"voice":{"speed":5}})");
    const QJsonObject before = failing;
    QVERIFY(!validateProfile(failing).isEmpty());
    // `before` was copied without a version, so removing the written one must give back an equal
    // object.
    failing.remove("schema_version");
    QCOMPARE(failing, before);
}

// Each row holds a fragment for profileWith() and the complete message expected. Rows with two
// mistakes fix the order of the rules, since only the first one met is reported.
void TestStyleProfile::messages_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("message");

    QTest::newRow("root key") << QByteArray(R"({"foo":1})")
                              << QString("profile 不认识的字段：foo。允许的字段：schema_version, meta, writing, "
                                         "rhythm, voice, visual");
    QTest::newRow("meta array") << QByteArray(R"({"meta":[]})")
                                << QString("meta 必填：{id, name, instructor, status?, description?, sources?}");
    QTest::newRow("meta null") << QByteArray(R"({"meta":null})")
                               << QString("meta 必填：{id, name, instructor, status?, description?, sources?}");
    QTest::newRow("id capital") << QByteArray(R"({"meta":{"id":"Daily"}})") << idMessage("id", "Daily");
    // "com1" has only permitted characters but is a Windows device name. It is refused with the
    // same message as a wrong character.
    QTest::newRow("id device") << QByteArray(R"({"meta":{"id":"com1"}})") << idMessage("id", "com1");
    // The null is merged into meta like any other value, and the message then quotes an empty
    // instructor.
    QTest::newRow("instructor missing") << QByteArray(R"({"meta":{"instructor":null}})") << idMessage("instructor", "");
    QTest::newRow("reserved id") << QByteArray(R"({"meta":{"id":"instructor"}})")
                                 << QString("meta.id 不能叫 instructor（和讲师文件 instructor.json 撞名），换个名字");
    QTest::newRow("blank name") << QByteArray(R"({"meta":{"name":"   "}})")
                                << QString("meta.name 不能为空（风格的显示名）");
    // One character over the limit; the message gives the number found.
    QTest::newRow("long name") << QByteArray("{\"meta\":{\"name\":\"" + repeat("名", 61).toUtf8() + "\"}}")
                               << QString("meta.name 最多 60 字（现在 61）");
    QTest::newRow("status case") << QByteArray(R"({"meta":{"status":"Draft"}})")
                                 << QString("meta.status 只能是 draft / active");
    // A source may describe a sample but not hold its text, so `text` counts as an unknown field
    // and the message adds the reason.
    QTest::newRow("source extra key")
        << QByteArray(R"({"meta":{"sources":[{"type":"video","path":"a","text":"x"}]}})")
        << QString("meta.sources[0] 不认识的字段：text。允许的字段：type, path, url, title, duration_s, "
                   "count（样例只记元数据，不存原文）");
    QTest::newRow("source no path") << QByteArray(R"({"meta":{"sources":[{"type":"video"}]}})")
                                    << QString("meta.sources[0] 的 path 与 url 至少填一个");
    QTest::newRow("source no type") << QByteArray(R"({"meta":{"sources":[{"path":"a"}]}})")
                                    << QString("meta.sources[0].type 必填：subtitle_file / subtitle_dir / platform / "
                                               "video / work");
    QTest::newRow("source not object") << QByteArray(R"({"meta":{"sources":[1]}})")
                                       << QString("meta.sources[0] 必须是对象 {type, path|url, title?, duration_s?, "
                                                  "count?}");
    QTest::newRow("writing string") << QByteArray(R"({"writing":"x"})") << QString("writing 必须是对象");
    QTest::newRow("writing extra") << QByteArray(R"({"writing":{"tone":1}})")
                                   << QString("writing 不认识的字段：tone。允许的字段：guide, opening_template, "
                                              "closing_template, catchphrases, person, sentence_length, "
                                              "granularity, terms, banned, examples");
    QTest::newRow("target chars 0") << QByteArray(R"({"writing":{"sentence_length":{"target_chars":0}}})")
                                    << QString("writing.sentence_length.target_chars 须在 1–200 之间（现在 0）");
    // The person is one character too long and there is one example too many. Person is checked
    // first, so its message is the one returned; the next row has the examples alone.
    QTest::newRow("person before examples") << QByteArray(
        "{\"writing\":{\"person\":\"" + repeat("我", 21).toUtf8() + R"(","examples":["a","b","c","d","e","f"]}})")
                                            << QString("writing.person 最多 20 字（现在 21）");
    QTest::newRow("examples count") << QByteArray(R"({"writing":{"examples":["a","b","c","d","e","f"]}})")
                                    << QString("writing.examples 最多 5 条（现在 6）");
    // The first entry is valid, so the path names index 1: positions in messages start at zero.
    QTest::newRow("banned item type") << QByteArray(R"({"writing":{"banned":["a",2]}})")
                                      << QString("writing.banned[1] 必须是字符串");
    // A number in place of a term is reported as an empty term, unlike in banned above, where a
    // wrong type has its own message.
    QTest::newRow("term number") << QByteArray(R"({"writing":{"terms":[{"term":5}]}})")
                                 << QString("writing.terms[0].term 不能为空");
    QTest::newRow("pause p90") << QByteArray(R"({"rhythm":{"pause_ms":{"p90":10001}}})")
                               << QString("rhythm.pause_ms.p90 须在 0–10000 之间（现在 10001）");
    QTest::newRow("rhythm extra") << QByteArray(R"({"rhythm":{"distributions":{}}})")
                                  << QString("rhythm 不认识的字段：distributions。允许的字段：chars_per_sec, "
                                             "pause_ms, step_ms, segment_ms, chapters, intro_ms, outro_ms");
    QTest::newRow("voice speed") << QByteArray(R"({"voice":{"speed":5}})")
                                 << QString("voice.speed 须在 0.2–3 之间（现在 5）");
    // Numbers are written in their shortest form that reads back as the same number.
    QTest::newRow("voice speed just above 3")
        << QByteArray(R"({"voice":{"speed":3.0000001}})") << QString("voice.speed 须在 0.2–3 之间（现在 3.0000001）");
    QTest::newRow("voice speed 1e300") << QByteArray(R"({"voice":{"speed":1e300}})")
                                       << QString("voice.speed 须在 0.2–3 之间（现在 1e+300）");
    // A font size has to be whole, while outline_px may have a fraction: versionRules() passes
    // 1.5.
    QTest::newRow("font fraction") << QByteArray(R"({"visual":{"subtitle":{"font_px":23.5}}})")
                                   << QString("visual.subtitle.font_px 必须是整数");
    // The colour is required only when the mode is "color". The next row shows that a colour given
    // with another mode still has to be well formed: #12345 is a digit short.
    QTest::newRow("pad colour missing") << QByteArray(R"({"visual":{"pad":{"mode":"color"}}})")
                                        << QString("visual.pad.mode=color 时要给 color（如 \"#1E1E1E\"）");
    QTest::newRow("pad colour short") << QByteArray(R"({"visual":{"pad":{"mode":"black","color":"#12345"}}})")
                                      << QString("visual.pad.color 必须形如 \"#1E1E1E\"");
    QTest::newRow("pad colour number") << QByteArray(R"({"visual":{"pad":{"color":3}}})")
                                       << QString("visual.pad.color 必须形如 \"#1E1E1E\"");
    // Both parts of visual are wrong here, since ripple is a number and not a boolean. The
    // subtitle is checked before the cursor.
    QTest::newRow("subtitle hides cursor")
        << QByteArray(R"({"visual":{"subtitle":{"position":"left"},"cursor":{"ripple":1}}})")
        << QString("visual.subtitle.position 只能是 bottom / top / middle");
    // Both sections are wrong, and writing comes before visual.
    QTest::newRow("writing before visual")
        << QByteArray(R"({"writing":{"person":1},"visual":{"head_ms":-1}})") << QString("writing.person 必须是字符串");
    QTest::newRow("cursor bool") << QByteArray(R"({"visual":{"cursor":{"ripple":"yes"}}})")
                                 << QString("visual.cursor.ripple 必须是 true / false");

    QJsonArray many;
    // Every entry is a string and so invalid by itself. Getting the message about the count shows
    // that the number of sources is checked before any single source.
    for (int i = 0; i < 51; ++i)
        many.append(QString("bad"));
    QJsonObject sources { { "meta", QJsonObject { { "sources", many } } } };
    QTest::newRow("51 sources") << QJsonDocument(sources).toJson(QJsonDocument::Compact)
                                << QString("meta.sources 最多 50 条（现在 51）；同目录的字幕请合并成一条 subtitle_dir");
}

void TestStyleProfile::messages()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, message);
    QJsonObject profile = profileWith(extra);
    QCOMPARE(validateProfile(profile), message);
}

void TestStyleProfile::versionRules()
{
    // Zero, a negative number, a fraction, a number above the largest 32-bit signed integer
    // (2,147,483,647) and a number written as a string.
    for (const QByteArray& bad :
        { QByteArray("0"), QByteArray("-1"), QByteArray("1.5"), QByteArray("3000000000"), QByteArray("\"1\"") }) {
        QJsonObject profile = profileWith("{\"schema_version\":" + bad + "}");
        const QJsonObject before = profile;
        QCOMPARE(validateProfile(profile), QString("schema_version 必须是正整数"));
        // This refusal comes before anything is written, so the profile keeps the wrong version it
        // came with.
        QCOMPARE(profile, before);
    }
    QJsonObject newer = profileWith(R"({"schema_version":2})");
    QCOMPARE(
        validateProfile(newer), QString("schema_version=2 比本版 Orvanta 支持的 1 新，不能保存（会丢掉新版本的字段）"));
    // The newer version must not be lowered to 1, or the profile would no longer show that it may
    // hold fields this version does not know.
    QCOMPARE(newer.value("schema_version"), QJsonValue(2));

    // Passing cases of the same family: 4.0 is an integer, a target above the maximum is fine,
    // unordered percentiles are fine, null voice keys are fine.
    QJsonObject fine = profileWith(R"({"schema_version":1.0,"writing":{"sentence_length":{"target_chars":40,
        "max_chars":30}},"rhythm":{"chars_per_sec":{"median":4,"p10":6,"p90":3}},
        "voice":{"voice_id":null,"speed":null,"pitch":null},"visual":{"subtitle":{"outline_px":1.5}},
        "meta":{"sources":[{"type":"video","path":"","url":"x"}],"status":null}})");
    // This also passes a source with an empty path, because its url is filled in, and a status of
    // null.
    QCOMPARE(validateProfile(fine), QString());
}

void TestStyleProfile::sizeBoundary()
{
    // 100 terms with long notes bring the profile near the limit; the guide tops it up to
    // exactly 16384 bytes, then one more byte.
    QJsonArray terms;
    // The terms take up about 14,500 bytes, leaving a remainder that the guide can fill within its
    // own limit.
    for (int i = 0; i < 100; ++i)
        terms.append(QJsonObject { { "term", QString("t%1").arg(i) }, { "note", repeat("n", 120) } });
    QJsonObject profile = profileWith("{}");
    // Present while measuring, since the check counts it as part of the size.
    profile.insert("schema_version", 1);
    profile.insert("writing", QJsonObject { { "guide", "" }, { "terms", terms } });
    // Measured with an empty guide, so each added "g" costs exactly one byte.
    const int fill = kMaxProfileBytes - profileBytes(profile);
    // More than 4096 would break the limit of the guide itself, and the test would meet that rule
    // instead of the total size.
    QVERIFY(fill > 0 && fill <= 4096);
    profile.insert("writing", QJsonObject { { "guide", repeat("g", fill) }, { "terms", terms } });
    profile.remove("schema_version"); // the check writes it back and counts it

    QJsonObject exact = profile;
    QCOMPARE(validateProfile(exact), QString());
    // The check has written the version back, so the profile now has exactly the permitted size:
    // the limit itself is still allowed.
    QCOMPARE(profileBytes(exact), kMaxProfileBytes);

    QJsonObject over = profile;
    over.insert("writing", QJsonObject { { "guide", repeat("g", fill + 1) }, { "terms", terms } });
    QCOMPARE(validateProfile(over),
        QString("profile_too_large — 档案 16385 字节，超过上限 16384（16KB）。请精简：guide 只留要点、示范句 ≤5 "
                "条、术语表只留易错的、sources 合并同目录的样例"));
}

void TestStyleProfile::guideBytesAndCodePoints()
{
    QJsonObject over = profileWith("{}");
    // 1366 characters of three bytes make 4098. The passing case below uses 1365 of them and one
    // letter: 4095 + 1 = 4096.
    over.insert("writing", QJsonObject { { "guide", repeat("汉", 1366) } });
    QCOMPARE(
        validateProfile(over), QString("writing.guide 最多 4096 字节（UTF-8，约 1300 汉字），现在 4098：请只留要点"));
    QJsonObject exact = profileWith("{}");
    exact.insert("writing", QJsonObject { { "guide", repeat("汉", 1365) + "a" } });
    QCOMPARE(validateProfile(exact), QString());

    // 40 characters outside the Basic Multilingual Plane are 40 code points (80 UTF-16 units).
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    QJsonObject terms = profileWith("{}");
    terms.insert("writing", QJsonObject { { "terms", QJsonArray { QJsonObject { { "term", repeat(emoji, 40) } } } } });
    QCOMPARE(validateProfile(terms), QString());
    terms.insert("writing", QJsonObject { { "terms", QJsonArray { QJsonObject { { "term", repeat(emoji, 41) } } } } });
    // The message counts 41 characters and not their 82 UTF-16 units.
    QCOMPARE(validateProfile(terms), QString("writing.terms[0].term 最多 40 字（现在 41）"));
}

void TestStyleProfile::validIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "daily-tips" << true;
    QTest::newRow("digit first") << "1a_b" << true;
    QTest::newRow("48") << repeat("a", 48) << true;
    QTest::newRow("49") << repeat("a", 49) << false;
    // Only an exact device name is refused: "com10" and "console" merely begin with one.
    QTest::newRow("com10") << "com10" << true;
    QTest::newRow("console") << "console" << true;
    QTest::newRow("con") << "con" << false;
    QTest::newRow("lpt9") << "lpt9" << false;
    QTest::newRow("upper") << "Daily" << false;
    QTest::newRow("dash first") << "-a" << false;
    QTest::newRow("dot") << "a.b" << false;
    // A pattern that ends in a plain $ would also match before a final line break and let this id
    // through.
    QTest::newRow("newline") << "a\n" << false;
    QTest::newRow("empty") << "" << false;
}

void TestStyleProfile::validIds()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QCOMPARE(isValidId(id), valid);
}

void TestStyleProfile::neutralProfile()
{
    QJsonObject neutral = builtinNeutralProfile();
    const QJsonObject before = neutral;
    QCOMPARE(validateProfile(neutral), QString());
    // The check had nothing to add, so the built-in profile already carries its schema_version.
    QCOMPARE(neutral, before);
    // A second call gives an equal profile.
    QCOMPARE(builtinNeutralProfile(), before);
    const QJsonObject meta = neutral.value("meta").toObject();
    QCOMPARE(meta.value("name").toString(), QString("中性（内置）"));
    QCOMPARE(meta.value("status").toString(), QString("active"));
    // Splitting at line breaks gives five parts, so the guide has five lines and no line break
    // after the last.
    QCOMPARE(neutral.value("writing").toObject().value("guide").toString().split('\n').size(), 5);
    // The speed is there as an explicit null, which the voice rules accept; a missing key would be
    // undefined and fail this check.
    QVERIFY(neutral.value("voice").toObject().value("speed").isNull());
}

QTEST_GUILESS_MAIN(TestStyleProfile)
#include "tst_style_profile.moc"
