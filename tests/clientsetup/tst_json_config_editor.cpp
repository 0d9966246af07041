// The JSON configuration editor on texts as clients and people write them: results compared
// character for character, every edit read back by an independent parse.

#include "clientsetup/ConfigEditors.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace orvanta::mcp::clientconfig;

class TestJsonConfigEditor : public QObject
{
    Q_OBJECT
private slots:
    void upsert_data();
    void upsert();
    void refusals_data();
    void refusals();
    void remove_data();
    void remove();
    void entryAndSnippet();
};

// Each row gives the text before, the exact text after, and whether an entry for the name was
// there before the edit.
void TestJsonConfigEditor::upsert_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("existed");

    // What a blank input turns into: two-space indentation, LF and a final line ending. Two later
    // rows reuse it as their expected text.
    const QString fresh = "{\n  \"mcpServers\": {\n    \"orvanta\": {\n      \"command\": \"/opt/o/orvanta-mcp\",\n"
                          "      \"args\": []\n    }\n  }\n}\n";
    QTest::newRow("empty") << "" << fresh << false;
    QTest::newRow("white space") << " \n\t\n" << fresh << false;
    // U+3000 is white space to Unicode but not to JSON, so a parser would reject this text; it has
    // to be recognised as blank before parsing.
    QTest::newRow("ideographic space") << QString::fromUtf8("\u3000\n") << fresh << false;
    // The comma goes directly behind the previous server, and the added lines take over the file's
    // CRLF and its indentation.
    QTest::newRow("crlf and another server")
        << "{\r\n  \"mcpServers\": {\r\n    \"other\": {\"command\": \"x\"}\r\n  }\r\n}\r\n"
        << "{\r\n  \"mcpServers\": {\r\n    \"other\": {\"command\": \"x\"},\r\n    \"orvanta\": {\r\n      \"command\": "
           "\"/opt/o/orvanta-mcp\",\r\n      \"args\": []\r\n    }\r\n  }\r\n}\r\n"
        << false;
    // The indentation unit is the file's own tab: the new entry stands at two tabs and its members
    // at three. The absent mcpServers object is added after the last member.
    QTest::newRow("tabs, no servers yet")
        << "{\n\t\"theme\": \"dark\"\n}\n"
        << "{\n\t\"theme\": \"dark\",\n\t\"mcpServers\": {\n\t\t\"orvanta\": {\n\t\t\t\"command\": \"/opt/o/orvanta-mcp\",\n"
           "\t\t\t\"args\": []\n\t\t}\n\t}\n}\n"
        << false;
    // With no indented line to copy from, the entry opens up with two-space steps counted from the
    // start of the line, and the closing braces that were there stay together.
    QTest::newRow("one line, empty servers")
        << "{\"mcpServers\": {}}"
        << "{\"mcpServers\": {\n  \"orvanta\": {\n    \"command\": \"/opt/o/orvanta-mcp\",\n    \"args\": []\n  }\n}}"
        << false;
    // A non-empty object on one line stays on one line. The inserted value is compact JSON with
    // args before command, the sorted key order of QJsonObject.
    QTest::newRow("one line, a server")
        << "{\"mcpServers\": {\"a\": {\"command\": \"x\"}}}"
        << "{\"mcpServers\": {\"a\": {\"command\": \"x\"}, \"orvanta\": {\"args\":[],\"command\":\"/opt/o/orvanta-mcp\"}}}"
        << false;
    // The comma after "a" already separates the two servers, so no second one is added before the
    // entry; the entry gets a comma of its own, which keeps the trailing comma style.
    QTest::newRow("comments and trailing comma")
        << "{\n  // servers\n  \"mcpServers\": {\n    /* mine */ \"a\": {\"command\": \"x\"},\n  },\n}\n"
        << "{\n  // servers\n  \"mcpServers\": {\n    /* mine */ \"a\": {\"command\": \"x\"},\n    \"orvanta\": {\n"
           "      \"command\": \"/opt/o/orvanta-mcp\",\n      \"args\": []\n    },\n  },\n}\n"
        << false;
    // A value that is not an object has no members to keep, so it is replaced whole, yet the entry
    // still counts as having existed.
    QTest::newRow("string entry replaced")
        << "{\n  \"mcpServers\": {\n    \"orvanta\": \"old\"\n  }\n}\n" << fresh << true;
    // Turning a remote entry into a local one changes type to stdio, drops url and headers, keeps
    // env, and adds command and args behind the members that stay.
    QTest::newRow("remote entry repaired")
        << "{\n  \"mcpServers\": {\n    \"orvanta\": {\n      \"type\": \"http\",\n      \"url\": \"https://x\",\n"
           "      \"headers\": {\"Authorization\": \"Bearer t\"},\n      \"env\": {\"A\": \"1\"}\n    }\n  }\n}\n"
        << "{\n  \"mcpServers\": {\n    \"orvanta\": {\n      \"type\": \"stdio\",\n      \"env\": {\"A\": \"1\"},\n"
           "      \"command\": \"/opt/o/orvanta-mcp\",\n      \"args\": []\n    }\n  }\n}\n"
        << true;
    // existed is true while changed is false: the two flags are independent, and a repeated
    // install leaves the text as it is.
    QTest::newRow("already correct") << fresh << fresh << true;
    QTest::newRow("escaped key")
        << "{\"mcpServers\": {\"orv\\u0061nta\": {\"command\": \"/old\", \"args\": [\"-v\"]}}}"
        << "{\"mcpServers\": {\"orv\\u0061nta\": {\"command\": \"/opt/o/orvanta-mcp\", \"args\": []}}}" << true;
}

void TestJsonConfigEditor::upsert()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(bool, existed);
    const EditResult r = upsertJsonEntry(input, "orvanta", "/opt/o/orvanta-mcp");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.text, expected);
    // changed must mean that the text differs, not that an edit was attempted.
    QCOMPARE(r.changed, expected != input);
    QCOMPARE(r.existed, existed);
    QCOMPARE(jsonEntry(r.text, "orvanta").command, QString("/opt/o/orvanta-mcp"));
}

void TestJsonConfigEditor::refusals_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("error");
    // null is refused like any other value that is not an object, rather than being taken for an
    // absent mcpServers.
    QTest::newRow("null servers") << "{\"mcpServers\": null}"
                                  << "「mcpServers」不是对象 —— 为免把你配置的其它 MCP 服务写没，未改动";
    QTest::newRow("array servers") << "{\"mcpServers\": []}"
                                   << "「mcpServers」不是对象 —— 为免把你配置的其它 MCP 服务写没，未改动";
    QTest::newRow("top level array") << "[1]" << "JSON 最外层不是对象";
    // The closing brace is at index 6 and the reported offset is one past it.
    QTest::newRow("broken") << "{\"a\": }" << "JSON 解析失败：object is missing after a comma（偏移 7）";
    // A masked comment counts one byte per UTF-16 unit of it, whatever its UTF-8 length.
    QTest::newRow("broken after a comment in Chinese")
        << QString::fromUtf8("{ /* 中文 */ \"a\": }") << "JSON 解析失败：object is missing after a comma（偏移 17）";
    // The emoji is two UTF-16 units and four UTF-8 bytes. Counted as two, it puts the last brace
    // at index 30 and the offset at 31, so offsets still point into the QString.
    QTest::newRow("broken after an emoji comment") << QString::fromUtf8("{ // 😀 emoji\n  \"a\": 1,\n  \"b\" }")
                                                   << "JSON 解析失败：missing name separator（偏移 31）";
}

void TestJsonConfigEditor::refusals()
{
    QFETCH(QString, input);
    QFETCH(QString, error);
    const EditResult up = upsertJsonEntry(input, "orvanta", "/c");
    QVERIFY(!up.ok);
    QCOMPARE(up.error, error);
    // A refused edit returns an empty text, so a caller has to look at ok before writing r.text,
    // or it would empty the user's file.
    QVERIFY(up.text.isEmpty());
    QVERIFY(!up.changed && !up.existed);
    // Removal and reading must refuse the same inputs with the same message as the insert.
    const EditResult removed = removeJsonEntry(input, "orvanta");
    QVERIFY(!removed.ok);
    QCOMPARE(removed.error, error);
    const EntryInfo info = jsonEntry(input, "orvanta");
    QVERIFY(!info.ok);
    QCOMPARE(info.error, error);
}

void TestJsonConfigEditor::remove_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("existed");
    // The emptied object closes up to {} but its key stays, as do the members after it.
    QTest::newRow("only server")
        << "{\n  \"mcpServers\": {\n    \"orvanta\": {\"command\": \"x\"}\n  },\n  \"theme\": 1\n}\n"
        << "{\n  \"mcpServers\": {},\n  \"theme\": 1\n}\n" << true;
    QTest::newRow("first of several")
        << "{\n  \"mcpServers\": {\n    \"orvanta\": {\"command\": \"x\"},\n    \"b\": {\"command\": \"y\"}\n  }\n}\n"
        << "{\n  \"mcpServers\": {\n    \"b\": {\"command\": \"y\"}\n  }\n}\n" << true;
    // When the last member goes, the comma before it must go with it; for the first member it is
    // the comma behind it.
    QTest::newRow("last of several")
        << "{\"mcpServers\": {\"a\": 1, \"orvanta\": {\"command\": \"x\"}}}" << "{\"mcpServers\": {\"a\": 1}}" << true;
    // A repeated key is removed at each place it occurs; if one were left, the client would still
    // find the entry.
    QTest::newRow("twice") << "{\"mcpServers\": {\"orvanta\": 1, \"a\": 2, \"orvanta\": 3}}"
                           << "{\"mcpServers\": {\"a\": 2}}" << true;
    QTest::newRow("absent") << "{\"mcpServers\": {\"a\": 2}}" << "{\"mcpServers\": {\"a\": 2}}" << false;
    // Removing from an empty file must not create an empty object in it.
    QTest::newRow("empty file") << "" << "" << false;
    // The input is itself made by an insert, so the row checks the round trip: insert and removal
    // together give back the text, comment included.
    QTest::newRow("install then remove keeps comments")
        << upsertJsonEntry("{\n  // keep\n  \"mcpServers\": {\n    \"a\": {}\n  }\n}\n", "orvanta", "/c").text
        << "{\n  // keep\n  \"mcpServers\": {\n    \"a\": {}\n  }\n}\n" << true;
}

void TestJsonConfigEditor::remove()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(bool, existed);
    const EditResult r = removeJsonEntry(input, "orvanta");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.text, expected);
    QCOMPARE(r.changed, expected != input);
    QCOMPARE(r.existed, existed);
    QVERIFY(!jsonEntry(r.text, "orvanta").present);
}

void TestJsonConfigEditor::entryAndSnippet()
{
    EntryInfo info = jsonEntry("", "orvanta");
    QVERIFY(info.ok && !info.present);
    // An entry whose command is not a string, or which is not an object at all, is still present;
    // its command just reads as empty.
    info = jsonEntry("{\"mcpServers\": {\"orvanta\": {\"command\": 5}}}", "orvanta");
    QVERIFY(info.ok && info.present && info.command.isEmpty());
    info = jsonEntry("{\"mcpServers\": {\"orvanta\": \"x\"}}", "orvanta");
    QVERIFY(info.present && info.command.isEmpty());
    // The snippet has the layout of QJsonDocument's indented output: four spaces, sorted keys, and
    // an empty array spread over two lines. It differs from the text upsertJsonEntry writes into a
    // file.
    QCOMPARE(jsonSnippet("orvanta", "/a/orvanta-mcp"),
        QString("{\n    \"mcpServers\": {\n        \"orvanta\": {\n            \"args\": [\n            ],\n"
                "            \"command\": \"/a/orvanta-mcp\"\n        }\n    }\n}\n"));
}

QTEST_GUILESS_MAIN(TestJsonConfigEditor)
#include "tst_json_config_editor.moc"
