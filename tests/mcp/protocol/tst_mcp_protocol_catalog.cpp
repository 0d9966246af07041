/*
 * Holds the built-in MCP tool declarations to a fixed contract: names, order, safety and
 * capability against the table kCatalog, input schemas against a small set of JSON Schema
 * conventions, and some texts and limits word for word. The tests fetch the declarations afresh
 * through builtinToolDecls() or builtinToolDecl(), so they share no catalog state. The schema test
 * walks each declaration recursively with checkSchema, which collects faults in a list instead of
 * stopping at the first. The JSON test reuses kCatalog by index, so a tool added, removed or moved
 * needs the same change in the table.
 */
#include "mcp/protocol/ToolCatalog.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta::mcp;

namespace
{

// Safety and capability are spelled as safetyKey() and capabilityKey() return them, since the
// tests compare strings and not enum values.
struct Expected {
    const char* name;
    const char* safety;
    const char* capability;
};

// The catalog in order, as the tool families, the gate and the sidecar rely on it.
const Expected kCatalog[] = {
    { "get_status", "readonly", "none" },
    { "events_wait", "readonly", "none" },
    { "recording_start", "mutating", "record" },
    { "recording_mark", "mutating", "record" },
    { "recording_pause", "mutating", "none" },
    { "recording_stop", "mutating", "none" },
    { "works_list", "readonly", "none" },
    { "work_get", "readonly", "none" },
    { "tutorial_create", "mutating", "tts" },
    { "tutorial_update_step", "mutating", "tts" },
    { "tutorial_get", "readonly", "none" },
    { "tutorial_list", "readonly", "none" },
    { "tutorial_add_asset", "mutating", "tts" },
    { "tutorial_remove_asset", "mutating", "tts" },
    { "step_tts", "mutating", "tts" },
    { "step_record_begin", "mutating", "record" },
    { "step_record_end", "mutating", "none" },
    { "step_take_select", "mutating", "record" },
    { "compose", "mutating", "compose" },
    { "compose_cancel", "mutating", "none" },
    { "compose_wait", "readonly", "none" },
    { "review_notes_get", "readonly", "none" },
    { "tutorial_set_voice", "mutating", "tts" },
    { "tutorial_delete", "destructive", "none" },
    { "tutorial_restore", "mutating", "none" },
    { "instructor_list", "readonly", "none" },
    { "instructor_save", "mutating", "style" },
    { "style_list", "readonly", "none" },
    { "style_get", "readonly", "none" },
    { "style_save", "mutating", "style" },
    { "style_delete", "mutating", "style" },
    { "style_restore", "mutating", "style" },
    { "style_set_default", "mutating", "style" },
    { "style_resolve", "readonly", "none" },
    { "style_analyze", "mutating", "style" },
    { "client_setup_status", "readonly", "none" },
    { "client_setup", "mutating", "none" },
    { "client_setup_remove", "mutating", "none" },
};

// A closed set: a declaration that uses another keyword, say "default", is reported until the word
// is added here.
const QSet<QString> kKeywords
    = { "type", "properties", "required", "description", "enum", "minimum", "maximum", "items", "minItems" };

// Checks one schema node against the catalog's conventions; `where` names it in failures.
void checkSchema(const QJsonObject& node, const QString& where, QStringList* faults, int* minItemsArrays)
{
    for (const QString& key : node.keys()) {
        if (!kKeywords.contains(key))
            faults->append(where + ": keyword " + key);
    }
    const QJsonValue type = node["type"];
    // A type list is accepted only as ["string", "null"], in that order because JSON arrays
    // compare by position. Such a node ends here; the checks below are for nodes with a single
    // type.
    if (type.isArray()) {
        if (type.toArray() != QJsonArray { "string", "null" })
            faults->append(where + ": type array");
        return;
    }
    static const QSet<QString> types = { "string", "integer", "number", "boolean", "object", "array" };
    // A missing type reads as an empty string, which is not in the set, so a node without a type
    // is a fault too.
    if (!types.contains(type.toString()))
        faults->append(where + ": type " + type.toString());
    // Only "number" needs both limits; an integer may leave them out. isDouble() is false for an
    // absent key as well, so one test covers missing and non-numeric limits.
    if (type == QLatin1String("number") && !(node["minimum"].isDouble() && node["maximum"].isDouble()))
        faults->append(where + ": number without both limits");
    if (node.contains("enum") && !node["enum"].isArray())
        faults->append(where + ": enum");
    if (node.contains("minItems")) {
        // Counted through the pointer across all schemas, so the caller can compare the total with
        // the number it expects.
        ++*minItemsArrays;
        if (node["minItems"].toInt() != 1 || type != QLatin1String("array"))
            faults->append(where + ": minItems");
    }
    // Elements are checked as a node of their own, with "[]" added to the path: the items of
    // client_setup's targets are named client_setup.targets[].
    if (type == QLatin1String("array")) {
        if (!node["items"].isObject())
            faults->append(where + ": array without items");
        else
            checkSchema(node["items"].toObject(), where + "[]", faults, minItemsArrays);
    }
    if (node.contains("required")) {
        // A node with nothing mandatory must leave the key out. A value that is not an array also
        // reads as empty and is reported the same way.
        const QJsonArray required = node["required"].toArray();
        if (required.isEmpty())
            faults->append(where + ": empty required");
        for (const QJsonValue& name : required) {
            if (!node["properties"].toObject().contains(name.toString()))
                faults->append(where + ": required " + name.toString() + " is no property");
        }
    }
    // Kept in a named object because begin() and end() must come from the same one. Without
    // properties it is empty, which ends the recursion.
    const QJsonObject properties = node["properties"].toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it)
        checkSchema(it.value().toObject(), where + "." + it.key(), faults, minItemsArrays);
}

// The value at a path of object keys, e.g. at(schema, {"properties", "target", "required"}).
QJsonValue at(QJsonValue value, std::initializer_list<const char*> keys)
{
    // A missing key, or a value on the way that is no object, gives an undefined value and no
    // crash; toArray() then yields an empty list, which differs from the lists expected below.
    for (const char* key : keys)
        value = value.toObject().value(QLatin1String(key));
    return value;
}

QString propertyDescription(const ToolDecl& decl, const QString& property)
{
    return decl.inputSchema["properties"].toObject()[property].toObject()["description"].toString();
}

} // namespace

class TestMcpProtocolCatalog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void namesSafetyAndCapabilitiesInOrder();
    void schemasFollowConventions();
    void sharedTextsStayInStep();
    void jsonFormAndAnnotations();
    void keysAndLookups();

private:
    // Made once in initTestCase, which Qt Test runs before the other slots; if its check fails,
    // the tests are not run.
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestMcpProtocolCatalog::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestMcpProtocolCatalog::namesSafetyAndCapabilitiesInOrder()
{
    const QList<ToolDecl> decls = builtinToolDecls();
    // Must come before the loop: a failed QCOMPARE returns from the function, so the index below
    // cannot run past the end of kCatalog.
    QCOMPARE(decls.size(), int(std::size(kCatalog)));
    QSet<QString> names;
    for (int i = 0; i < decls.size(); ++i) {
        const ToolDecl& decl = decls.at(i);
        QCOMPARE(decl.name, QString::fromLatin1(kCatalog[i].name));
        QCOMPARE(safetyKey(decl.safety), QString::fromLatin1(kCatalog[i].safety));
        QCOMPARE(capabilityKey(decl.capability), QString::fromLatin1(kCatalog[i].capability));
        QVERIFY2(!decl.description.isEmpty(), qPrintable(decl.name));
        names.insert(decl.name);
    }
    // A set drops duplicates, so a name that stands twice in both the catalog and the table still
    // shows up here.
    QCOMPARE(names.size(), decls.size());
    // A second call must give equal declarations, in the same order.
    QCOMPARE(builtinToolDecls(), decls);
}

void TestMcpProtocolCatalog::schemasFollowConventions()
{
    QStringList faults;
    int minItemsArrays = 0;
    for (const ToolDecl& decl : builtinToolDecls()) {
        // The top level is checked here because checkSchema would accept any known type and does
        // not insist on properties.
        QCOMPARE(decl.inputSchema["type"].toString(), QStringLiteral("object"));
        QVERIFY2(decl.inputSchema["properties"].isObject(), qPrintable(decl.name));
        checkSchema(decl.inputSchema, decl.name, &faults, &minItemsArrays);
    }
    // All faults are printed together, one per line, so one run shows every schema to mend.
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    // The total over all tools; a further array with minItems, or one that loses it, means
    // changing this number.
    QCOMPARE(minItemsArrays, 3);

    // A few schemas in full where callers rely on their detail.
    const QJsonObject start = builtinToolDecl("recording_start").inputSchema;
    const QJsonObject target = at(start, { "properties", "target" }).toObject();
    QCOMPARE(target["required"].toArray(), QJsonArray { "mode" });
    QCOMPARE(at(target, { "properties", "rect", "required" }).toArray(), (QJsonArray { "x", "y", "w", "h" }));
    // The target itself may be omitted from recording_start, but once given it must have a mode,
    // and a rect must have all four numbers.
    QVERIFY(!start.contains("required"));
    // Here even the mode is optional, unlike in recording_start.
    QVERIFY(!at(builtinToolDecl("step_record_begin").inputSchema, { "properties", "target" })
                 .toObject()
                 .contains("required"));

    const QJsonObject eventsWait = builtinToolDecl("events_wait").inputSchema["properties"].toObject();
    // The same upper limit is spelled out in the tool's description, which sharedTextsStayInStep
    // checks; change both together.
    QCOMPARE(at(eventsWait, { "timeout_ms", "maximum" }).toInt(), 60000);
    QCOMPARE(at(eventsWait, { "since_seq", "minimum" }).toInt(), 0);
    QCOMPARE(
        at(builtinToolDecl("compose_wait").inputSchema, { "properties", "timeout_ms", "maximum" }).toInt(), 600000);
    QCOMPARE(
        at(builtinToolDecl("tutorial_create").inputSchema, { "properties", "voice", "properties", "speed", "minimum" })
            .toDouble(),
        0.2);
    // Null must stay allowed, as the property's description gives it a meaning: with scope=global
    // it clears the global default.
    QCOMPARE(at(builtinToolDecl("style_set_default").inputSchema, { "properties", "style_id", "type" }).toArray(),
        (QJsonArray { "string", "null" }));
    const QJsonObject profile = at(builtinToolDecl("style_save").inputSchema, { "properties", "profile" }).toObject();
    // keys() comes back sorted. Exactly these two means the schema says nothing about the fields
    // inside a profile.
    QCOMPARE(profile.keys(), (QStringList { "description", "type" }));
    const QJsonObject targets = at(builtinToolDecl("client_setup").inputSchema, { "properties", "targets" }).toObject();
    QCOMPARE(at(targets, { "items", "enum" }).toArray(), (QJsonArray { "claude_code", "codex" }));
    QCOMPARE(builtinToolDecl("tutorial_create").inputSchema["required"].toArray(), (QJsonArray { "title", "steps" }));
}

void TestMcpProtocolCatalog::sharedTextsStayInStep()
{
    // Two descriptions must end with this same text; what comes before it may differ from tool to
    // tool.
    const QString statusMeaning = QStringLiteral(
        "步骤 status:needs_voice=待配音 / voiced=已配音 / recording=录制中 / recorded=已录 / needs_retake=需重录;"
        "needs 列出这一步还欠什么(tts / record)。");
    QVERIFY(builtinToolDecl("tutorial_update_step").description.endsWith(statusMeaning));
    QVERIFY(builtinToolDecl("tutorial_get").description.endsWith(statusMeaning));

    const QString styleId = propertyDescription(builtinToolDecl("style_get"), "style_id");
    // The second text is built from the first, so rewording style_id in style_get without
    // style_set_default fails here.
    QCOMPARE(propertyDescription(builtinToolDecl("style_set_default"), "style_id"),
        styleId + QStringLiteral("。scope=global 时 null / 空串 = 取消全局默认"));

    QVERIFY(builtinToolDecl("events_wait").description.contains(QStringLiteral("(缺省 25000,上限 60000)")));
    QVERIFY(builtinToolDecl("work_get").description.contains(QStringLiteral("字幕(最多 500 条)")));
    QCOMPARE(propertyDescription(builtinToolDecl("tutorial_remove_asset"), "asset"),
        QStringLiteral("素材,形如 \"assets/logo.png\"(tutorial_get 的 assets[].file)"));
    QVERIFY(builtinToolDecl("client_setup_status").description.endsWith(QStringLiteral("Cursor 只给可复制的片段。")));
}

void TestMcpProtocolCatalog::jsonFormAndAnnotations()
{
    // No declarations give an empty array.
    QCOMPARE(toolDeclsToJson({}), QJsonArray());
    const QJsonArray all = toolDeclsToJson(builtinToolDecls());
    QCOMPARE(all.size(), int(std::size(kCatalog)));
    for (int i = 0; i < all.size(); ++i) {
        const QJsonObject entry = all.at(i).toObject();
        // QJsonObject keeps its keys sorted, hence the alphabetical order; any additional key in
        // an entry fails as well.
        QCOMPARE(entry.keys(), (QStringList { "annotations", "description", "inputSchema", "name" }));
        QCOMPARE(entry["name"].toString(), QString::fromLatin1(kCatalog[i].name));
        const QString safety = QString::fromLatin1(kCatalog[i].safety);
        // destructiveHint is present only for tools that are not read-only. So get_status gives
        // {readOnlyHint: true}, compose gives false and false, and tutorial_delete gives
        // readOnlyHint false with destructiveHint true.
        QJsonObject expected { { "readOnlyHint", safety == "readonly" } };
        if (safety != "readonly")
            expected.insert("destructiveHint", safety == "destructive");
        QCOMPARE(entry["annotations"].toObject(), expected);
    }
    const ToolDecl decl = builtinToolDecl("compose");
    // The schema and description must pass into the JSON unchanged.
    QCOMPARE(toolDeclToJson(decl)["inputSchema"].toObject(), decl.inputSchema);
    QCOMPARE(toolDeclToJson(decl)["description"].toString(), decl.description);
}

void TestMcpProtocolCatalog::keysAndLookups()
{
    QCOMPARE(capabilityKey(Capability::ClientConfig), QStringLiteral("client_config"));
    // Values outside the enum, above or below, must fall back to a fixed key: "none" for a
    // capability and, further down, "readonly" for a safety class.
    QCOMPARE(capabilityKey(static_cast<Capability>(7)), QStringLiteral("none"));
    QCOMPARE(capabilityKey(static_cast<Capability>(-1)), QStringLiteral("none"));
    QCOMPARE(safetyKey(static_cast<ToolSafety>(3)), QStringLiteral("readonly"));

    // Lookup is case-sensitive. An unknown name gives no error but a declaration that carries the
    // name asked for and is otherwise empty, so callers can tell by the empty description or
    // schema.
    const ToolDecl unknown = builtinToolDecl("Get_status");
    QCOMPARE(unknown.name, QStringLiteral("Get_status"));
    QVERIFY(unknown.description.isEmpty());
    QVERIFY(unknown.inputSchema.isEmpty());
    QCOMPARE(unknown.safety, ToolSafety::ReadOnly);
    QCOMPARE(unknown.capability, Capability::None);
}

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMcpProtocolCatalog)
#include "tst_mcp_protocol_catalog.moc"
