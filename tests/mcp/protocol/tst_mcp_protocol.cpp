/*
 * Checks the rules that both ends of the bridge rely on: error prefixes and result shapes, version
 * negotiation, names in normal and development mode, token reading and comparison, and reply
 * timeouts. Most tests come in pairs, where the slot ending in _data fills a table and QtTest runs
 * the slot of the same name once for each row. The functions are called directly, without a host
 * or a socket. What they read from outside is the application version, set once at the start, the
 * ORVANTA_DEV variable, set through DevMode, and files in a temporary folder.
 */
#include "mcp/protocol/BridgeNames.h"
#include "mcp/protocol/McpProtocol.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <sys/stat.h>

using namespace orvanta::mcp;

namespace
{

// A result without content gives an empty string, not a crash, because indexing past the end of a
// JSON array yields an undefined value.
QString resultText(const QJsonObject& result)
{
    return result["content"].toArray().at(0)["text"].toString();
}

// Sets or clears ORVANTA_DEV for the rest of one test function.
class DevMode
{
public:
    // A null pointer clears the variable, while an empty string sets it to an empty value; the
    // tables test the two as separate cases.
    explicit DevMode(const char* value)
    {
        if (value)
            qputenv("ORVANTA_DEV", value);
        else
            qunsetenv("ORVANTA_DEV");
    }
    // Leaves the variable unset whatever it was before, so no mode carries over into the next row.
    ~DevMode() { qunsetenv("ORVANTA_DEV"); }
};

} // namespace

class TestMcpProtocol : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void errorPrefixes_data();
    void errorPrefixes();
    void resultShapes();
    void protocolVersions_data();
    void protocolVersions();
    void initializeResultByMode_data();
    void initializeResultByMode();
    void namesFollowDevelopmentMode_data();
    void namesFollowDevelopmentMode();
    void tokenFileIsTrimmedAndRereadEachTime();
    void tokenComparison_data();
    void tokenComparison();
    void replyTimeouts_data();
    void replyTimeouts();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestMcpProtocol::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
    // initializeResult reports this version in serverInfo, so it has to be set before the rows
    // that expect 1.0.0 run.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void TestMcpProtocol::errorPrefixes_data()
{
    // The code travels as a plain int so that values without a prefix of their own can be tried.
    // The rows for 2, 42 and -1 must fall back to the general prefix.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("need_gui") << 0 << "[need_gui]";
    QTest::newRow("denied") << 1 << "[denied]";
    QTest::newRow("unused 2") << 2 << "[error]";
    QTest::newRow("busy") << 3 << "[busy]";
    QTest::newRow("invalid") << 4 << "[invalid]";
    QTest::newRow("notfound") << 5 << "[notfound]";
    QTest::newRow("timeout") << 6 << "[timeout]";
    QTest::newRow("error") << 7 << "[error]";
    QTest::newRow("out of range") << 42 << "[error]";
    QTest::newRow("negative") << -1 << "[error]";
}

void TestMcpProtocol::errorPrefixes()
{
    QFETCH(int, code);
    QFETCH(QString, prefix);
    QCOMPARE(errorPrefix(static_cast<ErrorCode>(code)), prefix);
}

void TestMcpProtocol::resultShapes()
{
    const QJsonObject empty = makeJsonResult({});
    // A successful result has no isError key at all, so a reader has to take its absence as false.
    QCOMPARE(empty.keys(), QStringList { "content" });
    QCOMPARE(empty["content"].toArray().size(), 1);
    QCOMPARE(empty["content"].toArray().at(0)["type"].toString(), QStringLiteral("text"));
    QCOMPARE(resultText(empty), QStringLiteral("{}"));

    // The sample has a line feed inside a string and no blanks in its values. JSON escapes the
    // line feed, so a raw one or a space in the text could only come from indented output, and a
    // raw line feed would split a message sent as one line.
    const QJsonObject nested { { "a", QJsonArray { 1, QJsonObject { { "b", "中文\n" } } } },
        { "c", QJsonObject { { "d", true } } } };
    const QString text = resultText(makeJsonResult(nested));
    QVERIFY(!text.contains(QLatin1Char('\n')));
    QVERIFY(!text.contains(QLatin1Char(' ')));
    QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(), nested);

    const QJsonObject busy = makeError(ErrorCode::Busy, QStringLiteral("recording_in_use"));
    QCOMPARE(resultText(busy), QStringLiteral("[busy] recording_in_use"));
    QCOMPARE(busy["isError"], QJsonValue(true));
    QCOMPARE(busy.size(), 2);
    // An empty detail still leaves the prefix and the blank after it.
    QCOMPARE(resultText(makeError(ErrorCode::Invalid, QString())), QStringLiteral("[invalid] "));
    // Given text is passed on unchanged, with no prefix added and its outer blanks kept.
    QCOMPARE(resultText(makeErrorText(QStringLiteral(" as is "))), QStringLiteral(" as is "));
}

// Only an exact match is answered with the requested version. Anything else, even a known date
// with a blank or a letter after it, gets the newest one.
void TestMcpProtocol::protocolVersions_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("answered");
    QTest::newRow("newest") << "2025-06-18"
                            << "2025-06-18";
    QTest::newRow("2025-03-26") << "2025-03-26"
                                << "2025-03-26";
    QTest::newRow("2024-11-05") << "2024-11-05"
                                << "2024-11-05";
    QTest::newRow("empty") << ""
                           << "2025-06-18";
    QTest::newRow("trailing blank") << "2025-03-26 "
                                    << "2025-06-18";
    QTest::newRow("unknown date") << "2024-10-07"
                                  << "2025-06-18";
    QTest::newRow("suffix") << "2025-03-26T"
                            << "2025-06-18";
}

void TestMcpProtocol::protocolVersions()
{
    QFETCH(QString, requested);
    QFETCH(QString, answered);
    // The order counts as well: the newest version stands first, and it is the one used as the
    // fallback.
    QCOMPARE(supportedProtocolVersions(), (QStringList { "2025-06-18", "2025-03-26", "2024-11-05" }));
    QCOMPARE(negotiateProtocolVersion(requested), answered);
    QCOMPARE(initializeResult(requested)["protocolVersion"].toString(), answered);
}

// Any non-empty value switches development mode on, "0" included; unset and empty both mean normal
// mode.
void TestMcpProtocol::initializeResultByMode_data()
{
    QTest::addColumn<QByteArray>("dev");
    QTest::addColumn<bool>("isDev");
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("zero") << QByteArray("0") << true;
    QTest::newRow("one") << QByteArray("1") << true;
}

void TestMcpProtocol::initializeResultByMode()
{
    QFETCH(QByteArray, dev);
    QFETCH(bool, isDev);
    // Only isNull tells the unset row from the empty one, since both byte arrays have length 0.
    DevMode mode(dev.isNull() ? nullptr : dev.constData());

    const QJsonObject result = initializeResult(QStringLiteral("2025-06-18"));
    // The four keys are protocolVersion, capabilities, serverInfo and instructions; a new key has
    // to be added here too.
    QCOMPARE(result.size(), 4);
    const QJsonObject caps = result["capabilities"].toObject();
    QCOMPARE(caps["tools"].toObject(), (QJsonObject { { "listChanged", false } }));
    QCOMPARE(caps["prompts"].toObject(), (QJsonObject { { "listChanged", false } }));
    QCOMPARE(caps["resources"].toObject(), (QJsonObject { { "subscribe", false }, { "listChanged", false } }));
    QCOMPARE(caps.size(), 3);
    QCOMPARE(result["serverInfo"].toObject(),
        (QJsonObject { { "name", isDev ? "orvanta-dev" : "orvanta" }, { "version", "1.0.0" } }));

    // The long text is checked at its start, its end and two places in between, so wording
    // elsewhere can change without touching the test.
    const QString plain = instructionsText(false);
    QVERIFY(plain.startsWith(QStringLiteral("# Orvanta MCP — 用户本机的录屏、配音、成片与课程风格引擎\n")));
    QVERIFY(plain.endsWith(QStringLiteral("(`get_status` 里 `guidance_outdated: true` 时建议用户更新)。\n")));
    // Together with the check above, this fixes exactly one line feed at the end.
    QVERIFY(!plain.endsWith(QStringLiteral("\n\n")));
    QVERIFY(plain.contains(QStringLiteral("每次调用都过能力开关 + 审计。\n\n## 工具失败时 → 按前缀处置\n")));
    QVERIFY(plain.contains(
        QStringLiteral("- `[denied]` 用户关了这项能力(或 MCP 总开关)→ 把正文「」里的开关名转告用户,**不要重试**\n")));
    const QString warning = QStringLiteral("**注意:你正连接的是 Orvanta 开发实例**(ORVANTA_DEV)— 行为可能与正式版不同;"
                                           "若用户报怪现象,先请他们改用正式安装版试试。");
    // The development text is the warning, one blank line and then the normal text unchanged.
    QCOMPARE(instructionsText(true), warning + QStringLiteral("\n\n") + plain);
    QCOMPARE(result["instructions"].toString(), isDev ? instructionsText(true) : plain);
}

// Development mode changes the socket and the server entry, so both kinds of instance can run side
// by side under different names. The two file names do not depend on the mode.
void TestMcpProtocol::namesFollowDevelopmentMode_data()
{
    QTest::addColumn<QByteArray>("dev");
    QTest::addColumn<QString>("socket");
    QTest::addColumn<QString>("server");
    QTest::newRow("unset") << QByteArray() << "Orvanta.McpBridge.v1"
                           << "orvanta";
    QTest::newRow("empty") << QByteArray("") << "Orvanta.McpBridge.v1"
                           << "orvanta";
    QTest::newRow("zero") << QByteArray("0") << "Orvanta.McpBridge.v1.dev"
                          << "orvanta-dev";
}

void TestMcpProtocol::namesFollowDevelopmentMode()
{
    QFETCH(QByteArray, dev);
    QFETCH(QString, socket);
    QFETCH(QString, server);
    DevMode mode(dev.isNull() ? nullptr : dev.constData());
    QCOMPARE(socketName(), socket);
    QCOMPARE(serverEntryName(), server);
    QCOMPARE(bridgeTokenFileName(), QStringLiteral("mcp-bridge.token"));
    QCOMPARE(toolCatalogFileName(), QStringLiteral("mcp-tools.json"));
}

void TestMcpProtocol::tokenFileIsTrimmedAndRereadEachTime()
{
    QTemporaryDir dir;
    // No file has been written yet, and a missing file reads as an empty token.
    QCOMPARE(readBridgeToken(dir.path()), QByteArray());
    // Each write replaces the whole content, and the next read must show it, so a token kept from
    // an earlier read would fail here. A failed QVERIFY leaves only the lambda, but the test is
    // still marked as failed.
    auto write = [&](const QByteArray& content) {
        QFile f(dir.filePath("mcp-bridge.token"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    };
    write("abc123\n");
    QCOMPARE(readBridgeToken(dir.path()), QByteArray("abc123"));
    // Blanks, tabs, carriage returns, line feeds, vertical tabs and form feeds are removed at both
    // ends.
    write(" \tdef456\r\n\v\f");
    QCOMPARE(readBridgeToken(dir.path()), QByteArray("def456"));
    write("");
    QCOMPARE(readBridgeToken(dir.path()), QByteArray());
    // A file of any size yields at most 256 bytes; a pipe in its place does not block the reader.
    const QByteArray token(64, 'a');
    write(token + QByteArray(10 * 1024 * 1024, 'b'));
    // The 64 token bytes and the first 192 of the filler make up the 256 bytes that are read.
    QCOMPARE(readBridgeToken(dir.path()), token + QByteArray(192, 'b'));
    QVERIFY(QFile::remove(dir.filePath("mcp-bridge.token")));
    // The pipe has no writer, so an ordinary blocking open for reading would wait without end. The
    // old file is removed first because mkfifo fails on a name that exists.
    QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("mcp-bridge.token")).constData(), 0600), 0);
    QCOMPARE(readBridgeToken(dir.path()), QByteArray());
}

void TestMcpProtocol::tokenComparison_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("matches");
    // Sixteen characters repeated four times give 64 bytes, the length of a bridge token, so index
    // 63 below is the last byte.
    const QByteArray token = QByteArray("0123456789abcdef").repeated(4);
    QByteArray lastDiffers = token;
    lastDiffers[63] = 'X';
    QByteArray firstDiffers = token;
    firstDiffers[0] = 'X';
    QTest::newRow("equal 64 bytes") << token << token << true;
    QTest::newRow("last byte differs") << token << lastDiffers << false;
    QTest::newRow("first byte differs") << token << firstDiffers << false;
    QTest::newRow("63-byte prefix") << token << token.left(63) << false;
    // Two empty values are equal as bytes but must not match. readBridgeToken gives empty bytes
    // for a missing file, and without this rule an empty token presented by a client would fit it.
    QTest::newRow("both empty") << QByteArray() << QByteArray() << false;
    QTest::newRow("expected empty") << QByteArray() << token << false;
    QTest::newRow("presented empty") << token << QByteArray() << false;
}

void TestMcpProtocol::tokenComparison()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, matches);
    // As the row names show, the first argument is the expected token and the second the one
    // presented.
    QCOMPARE(bridgeTokenMatches(a, b), matches);
}

// For the two waiting tools the timeout is the requested wait plus 15 seconds, but at least 30
// seconds: 25000 gives 40000, while 10000 would give 25000 and is raised to 30000. The wait is
// first limited, to 60000 for events_wait and 600000 for compose_wait. A missing or non-numeric
// wait counts as 25000 for events_wait, and a missing one as 120000 for compose_wait.
void TestMcpProtocol::replyTimeouts_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<int>("timeoutMs");
    auto t = [](const QJsonValue& v) { return QJsonObject { { "timeout_ms", v } }; };
    QTest::newRow("events_wait absent") << "events_wait" << QJsonObject() << 40000;
    QTest::newRow("events_wait 0") << "events_wait" << t(0) << 30000;
    QTest::newRow("events_wait 10000") << "events_wait" << t(10000) << 30000;
    // The smallest step above the lower limit: 15001 + 15000 = 30001.
    QTest::newRow("events_wait 15001") << "events_wait" << t(15001) << 30001;
    QTest::newRow("events_wait 25000") << "events_wait" << t(25000) << 40000;
    QTest::newRow("events_wait 60000") << "events_wait" << t(60000) << 75000;
    QTest::newRow("events_wait 60001") << "events_wait" << t(60001) << 75000;
    QTest::newRow("events_wait huge") << "events_wait" << t(1e12) << 75000;
    // The fraction is dropped before the 15 seconds are added.
    QTest::newRow("events_wait 20000.9") << "events_wait" << t(20000.9) << 35000;
    QTest::newRow("events_wait negative") << "events_wait" << t(-5) << 30000;
    QTest::newRow("events_wait as string") << "events_wait" << t("20000") << 40000;
    QTest::newRow("compose_wait absent") << "compose_wait" << QJsonObject() << 135000;
    QTest::newRow("compose_wait 120000") << "compose_wait" << t(120000) << 135000;
    QTest::newRow("compose_wait 600000") << "compose_wait" << t(600000) << 615000;
    QTest::newRow("compose_wait 600001") << "compose_wait" << t(600001) << 615000;
    QTest::newRow("compose_wait 0") << "compose_wait" << t(0) << 30000;
    // Tools outside the two waiting ones have a fixed time, so a timeout_ms among their arguments
    // changes nothing.
    QTest::newRow("step_tts ignores args") << "step_tts" << t(1) << 360000;
    QTest::newRow("style_analyze") << "style_analyze" << QJsonObject() << 315000;
    QTest::newRow("tutorial_add_asset") << "tutorial_add_asset" << QJsonObject() << 300000;
    // Tool names are compared with their case, so this one is unknown and gets the general 30
    // seconds.
    QTest::newRow("Events_wait") << "Events_wait" << t(60000) << 30000;
    QTest::newRow("get_status") << "get_status" << QJsonObject() << 30000;
    // The consent dialog may take 60 s before the start runs.
    QTest::newRow("recording_start") << "recording_start" << QJsonObject() << 90000;
    // Both starting tools get 90 seconds, the general 30 plus the 60 of the dialog; recording_stop
    // below stays at 30.
    QTest::newRow("step_record_begin") << "step_record_begin" << QJsonObject() << 90000;
    QTest::newRow("recording_stop") << "recording_stop" << QJsonObject() << 30000;
}

void TestMcpProtocol::replyTimeouts()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(int, timeoutMs);
    QCOMPARE(bridgeReadTimeoutMs(tool, arguments), timeoutMs);
}

QTEST_GUILESS_MAIN(TestMcpProtocol)
#include "tst_mcp_protocol.moc"
