/*
 * Tests the dispatcher that stands between a client's tool call and the handler: registration,
 * access switches, consent for recording, argument validation, audit and the reply. Each test
 * starts from its own new config file, a settings store the dispatcher reads its capabilities
 * from, and a clock that moves only when a test adds to it. A call passes the master switch, then
 * the capability switch, where some recording tools may ask the user, then validation, then the
 * handler. Its audit entry is written before the caller's callback runs. Several tests keep a
 * reply or consent callback to use it late, twice or after deletion, since a call may be answered
 * only once.
 */
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "mcp/server/McpBuiltinTools.h"
#include "mcp/server/McpSettingsStore.h"
#include "mcp/server/McpToolDispatcher.h"
#include "support/TestEnv.h"
#include "ToolOutcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::mcp;
using namespace orvanta::test;

namespace
{

// The name is derived from the id, so client(2) shows up in the audit as "client-2".
CallContext client(quint64 id)
{
    return CallContext { QStringLiteral("external_mcp"), id, QStringLiteral("client-%1").arg(id), "1.0", false };
}

// The reply names the tool under "ran", and runs, if given, counts executions, so a test can tell
// a denied call from one that reached its handler. The counter is held by pointer and must outlive
// the calls.
ToolSpec syncTool(const QString& name, Capability cap, QJsonObject schema = {}, int* runs = nullptr)
{
    ToolSpec spec;
    spec.decl.name = name;
    spec.decl.capability = cap;
    spec.decl.inputSchema = schema;
    spec.handler = [runs, name](const CallContext&, const QJsonObject&) {
        if (runs)
            ++*runs;
        return ToolReply::success(QJsonObject { { "ran", name } });
    };
    return spec;
}

// Keeps entries in order of arrival, oldest first, the opposite of the dispatcher's own
// auditEntries().
class MemorySink : public McpAuditSink
{
public:
    void append(const McpAuditEntry& e) override { entries.append(e); }
    QList<McpAuditEntry> entries;
};

// The settings path of the record switch, which denial texts quote so that the user can find it.
const QString kRecordPath = QStringLiteral("设置 → MCP 接入 → 允许 AI 录屏");

} // namespace

class TestMcpDispatcher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void unknownTool();
    void registrationOrderAndReplacement();
    void resultShapesAndAudit();
    void auditDetailMasksCredentials();
    void auditListKeepsNewest200();
    void asyncRepliesCountOnce();
    void masterSwitchDeniesEverything();
    void capabilitySwitchDenies();
    void consentDeclinedAndAllowed();
    void consentGrantWindowOnMonotonicClock();
    void consentGrantedBeforeValidation();
    void consentAnswerTwice();
    void oneQuestionPerConnection();
    void connectionClosedWithdrawsTheQuestion();
    void switchChangeClearsGrants();
    void validation_data();
    void validation();
    void lateAnswersAfterDeletionAreDropped();

private:
    // The caller owns the returned pointer. lateAnswersAfterDeletionAreDropped() relies on this to
    // delete a dispatcher in the middle of a call.
    McpToolDispatcher* makeDispatcher();

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<McpSettingsStore> m_settings;
    std::unique_ptr<McpToolDispatcher> m_d;
    // Read by the dispatcher as its monotonic clock. init() does not reset it, so tests may rely
    // on differences only, not on its absolute value.
    qint64 m_clockMs = 1000;
};

void TestMcpDispatcher::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestMcpDispatcher::init()
{
    const QString ini = m_env->root() + QStringLiteral("/config-%1.ini").arg(QTest::currentTestFunction());
    // validation() runs init() once for each data row under the same function name, so a file from
    // an earlier row could still be there.
    QFile::remove(ini);
    Singleton<ConfigManager>::instance().load(ini);
    // Must exist before makeDispatcher(), which captures a raw pointer to it.
    m_settings = std::make_unique<McpSettingsStore>();
    m_d.reset(makeDispatcher());
}

McpToolDispatcher* TestMcpDispatcher::makeDispatcher()
{
    auto* d = new McpToolDispatcher;
    McpSettingsStore* settings = m_settings.get();
    // Loads the settings each time the dispatcher asks, so a switch flipped in a test applies
    // without new wiring.
    d->setCapabilitiesProvider([settings] { return settings->load(); });
    d->setMonotonicClock([this] { return m_clockMs; });
    return d;
}

void TestMcpDispatcher::unknownTool()
{
    auto none = dispatchTool(*m_d, client(1), "x");
    // With no tools registered the list after the colon is empty.
    QCOMPARE(toolText(none->result), QStringLiteral("[notfound] 没有名为 x 的工具。可用工具："));

    registerBuiltinTools(*m_d, BuiltinToolDeps());
    auto out = dispatchTool(*m_d, client(1), "nope");
    QCOMPARE(out->calls, 1);
    QCOMPARE(out->result.value("isError").toBool(), true);
    // An error reply has two content items: the readable text, then a JSON object with the pending
    // count, which is 0 when no provider is set.
    QCOMPARE(out->result.value("content").toArray().size(), 2);
    // get_status comes before events_wait, so the names are not sorted.
    QCOMPARE(toolText(out->result), QStringLiteral("[notfound] 没有名为 nope 的工具。可用工具：get_status, events_wait"));
    QCOMPARE(toolText(out->result, 1), QStringLiteral(R"j({"pending_events":0})j"));
    // A call to a name that does not exist is audited too, under the name the client sent.
    QCOMPARE(m_d->auditEntries().first().tool, QStringLiteral("nope"));
    QCOMPARE(m_d->auditEntries().first().result, QStringLiteral("[notfound]"));
}

void TestMcpDispatcher::registrationOrderAndReplacement()
{
    m_d->registerTool(syncTool("a", Capability::None));
    m_d->registerTool(syncTool("b", Capability::None));
    ToolSpec second = syncTool("a", Capability::None);
    second.decl.description = "v2";
    second.handler = [](const CallContext&, const QJsonObject&) { return ToolReply::success({ { "v", 2 } }); };
    m_d->registerTool(second);

    const QList<ToolDecl> decls = m_d->toolDecls();
    // The second "a" took over the place of the first instead of being appended, so clients see a
    // stable order.
    QCOMPARE(decls.size(), 2);
    QCOMPARE(decls.at(0).name, QStringLiteral("a"));
    QCOMPARE(decls.at(0).description, QStringLiteral("v2"));
    QCOMPARE(m_d->toolsList().at(0).toObject().value("name").toString(), QStringLiteral("a"));
    QCOMPARE(toolPayload(dispatchTool(*m_d, client(1), "a")->result).value("v").toInt(), 2);

    // A spec without a handler can be registered; the lack of one shows only when the tool is
    // called.
    ToolSpec empty;
    empty.decl.name = "hollow";
    m_d->registerTool(empty);
    QCOMPARE(toolText(dispatchTool(*m_d, client(1), "hollow")->result), QStringLiteral("[error] 工具 hollow 没有实现"));
}

void TestMcpDispatcher::resultShapesAndAudit()
{
    MemorySink sink;
    m_d->setAuditSink(&sink);
    // The count depends on the client, so the values below show that the call's own context
    // reaches the provider: 20 for client 2, 0 for client 0.
    m_d->setPendingEventsProvider([](const CallContext& ctx) { return int(ctx.clientId) * 10; });
    m_d->setPendingEventsProvider({}); // ignored
    m_d->registerTool(syncTool("plain", Capability::None));
    ToolSpec own = syncTool("own", Capability::None);
    // Sets the key the dispatcher would otherwise add, to show that the tool's own value wins.
    own.handler = [](const CallContext&, const QJsonObject&) {
        return ToolReply::success({ { "pending_events", 99 } });
    };
    m_d->registerTool(own);
    // A failure text of 300 units with a surrogate pair across the 200-unit cut.
    const QString longText = QString(199, QChar('x')) + QString::fromUtf8("😀") + QString(99, QChar('y'));
    ToolSpec failing = syncTool("failing", Capability::None);
    failing.handler
        = [longText](const CallContext&, const QJsonObject&) { return ToolReply::failure(ErrorCode::Busy, longText); };
    m_d->registerTool(failing);

    QStringList order;
    // Both lambdas write to one list, which makes the order of audit and callback visible.
    connect(m_d.get(), &McpToolDispatcher::auditAppended, this, [&order] { order << "audit"; });
    m_d->dispatch(
        client(2), "plain", { { "password", "secret" } }, [&order](const QJsonObject&) { order << "callback"; });
    QCOMPARE(order, (QStringList { "audit", "callback" }));

    const QJsonObject ok = dispatchTool(*m_d, client(2), "plain")->result;
    // A success has no isError key at all, and the pending count is merged into its single content
    // item.
    QVERIFY(!ok.contains("isError"));
    QCOMPARE(ok.value("content").toArray().size(), 1);
    QCOMPARE(toolPayload(ok), (QJsonObject { { "ran", "plain" }, { "pending_events", 20 } }));
    QCOMPARE(toolPayload(dispatchTool(*m_d, client(2), "own")->result).value("pending_events").toInt(), 99);

    const QJsonObject failed = dispatchTool(*m_d, client(0), "failing")->result;
    QCOMPARE(toolText(failed), QStringLiteral("[busy] ") + longText); // the caller gets the whole text
    QCOMPARE(toolText(failed, 1), QStringLiteral(R"j({"pending_events":0})j"));

    // Four calls so far: "plain" twice, "own" and "failing".
    QCOMPARE(sink.entries.size(), 4);
    const McpAuditEntry first = sink.entries.first();
    // Argument values under a credential key are replaced before the entry reaches the sink; the
    // key itself stays readable.
    QCOMPARE(first.args, QStringLiteral(R"j({"password":"***"})j"));
    QCOMPARE(first.result, QStringLiteral("ok"));
    // Detail holds failure text only, so a success leaves it empty.
    QVERIFY(first.detail.isEmpty());
    QCOMPARE(first.source, QStringLiteral("external_mcp"));
    QCOMPARE(first.clientName, QStringLiteral("client-2"));
    const McpAuditEntry last = sink.entries.last();
    QCOMPARE(last.result, QStringLiteral("[busy]"));
    QCOMPARE(last.detail, QString(199, QChar('x'))); // cut before the pair, not inside it
    QCOMPARE(m_d->auditEntries().first().result, QStringLiteral("[busy]")); // newest first
}

void TestMcpDispatcher::auditDetailMasksCredentials()
{
    MemorySink sink;
    m_d->setAuditSink(&sink);
    ToolSpec failing = syncTool("leaky", Capability::None);
    failing.handler = [](const CallContext&, const QJsonObject&) {
        return ToolReply::failure(ErrorCode::Error, QStringLiteral("上游拒绝 · Authorization: Bearer abcdefghijkl"));
    };
    m_d->registerTool(failing);
    dispatchTool(*m_d, client(1), "leaky");
    QCOMPARE(sink.entries.size(), 1);
    // The token is 12 characters long: the first four stay, the rest becomes stars, and its length
    // follows in brackets. Text around it is unchanged.
    QCOMPARE(sink.entries.first().detail, QStringLiteral("上游拒绝 · Authorization: Bearer abcd***(12)"));
}

void TestMcpDispatcher::auditListKeepsNewest200()
{
    m_d->registerTool(syncTool("t", Capability::None));
    // i runs from 0 to 200, one call more than the list holds, so the entry with i = 0 is dropped.
    // Newest first, the list then goes from 200 down to 1.
    for (int i = 0; i < 201; ++i)
        dispatchTool(*m_d, client(1), "t", { { "i", i } });
    const QList<McpAuditEntry> list = m_d->auditEntries();
    QCOMPARE(list.size(), 200);
    QCOMPARE(list.first().args, QStringLiteral(R"j({"i":200})j"));
    QCOMPARE(list.last().args, QStringLiteral(R"j({"i":1})j"));
}

void TestMcpDispatcher::asyncRepliesCountOnce()
{
    ToolReplyFn saved;
    ToolSpec spec;
    spec.decl.name = "later";
    // The spec has both kinds of handler. The async one takes precedence, and this text would give
    // away a run of the sync one.
    spec.handler
        = [](const CallContext&, const QJsonObject&) { return ToolReply::failure(ErrorCode::Error, "sync ran"); };
    // Returns without answering, which leaves the call open until the test uses the saved
    // callback.
    spec.asyncHandler = [&saved](const CallContext&, const QJsonObject&, ToolReplyFn reply) { saved = reply; };
    m_d->registerTool(spec);

    auto out = dispatchTool(*m_d, client(1), "later");
    QCOMPARE(out->calls, 0);
    // The entry is written on the answer, not on the dispatch, because it records the result and
    // the duration.
    QVERIFY(m_d->auditEntries().isEmpty());
    // Time between dispatch and answer, expected back as durationMs.
    m_clockMs += 250;
    // Copies of a reply callback share one answered state, so using the copy after the original
    // must count as a second answer.
    ToolReplyFn copy = saved;
    saved(ToolReply::success({ { "n", 1 } }));
    copy(ToolReply::success({ { "n", 2 } }));
    saved(ToolReply::failure(ErrorCode::Error, "late"));
    QCOMPARE(out->calls, 1);
    // The first answer stands; n = 2 and the late failure are dropped without an audit entry.
    QCOMPARE(toolPayload(out->result).value("n").toInt(), 1);
    QCOMPARE(m_d->auditEntries().size(), 1);
    QCOMPARE(m_d->auditEntries().first().durationMs, 250);
}

void TestMcpDispatcher::masterSwitchDeniesEverything()
{
    int consentAsked = 0;
    // Would agree to everything, so a call getting through or a raised counter would show that the
    // master switch was not checked first.
    m_d->setConsentHandler([&consentAsked](const CallContext&, const ToolDecl&, McpToolDispatcher::ConsentAnswer a) {
        ++consentAsked;
        a(true);
    });
    m_d->registerTool(syncTool("get_status", Capability::None));
    m_d->registerTool(syncTool("recording_start", Capability::Record));
    m_settings->setMasterEnabled(false);
    // With the record switch off as well, the text must still name the master switch, since
    // turning on recording alone would not help.
    m_settings->setCapability(Capability::Record, false);

    const QString denial = QStringLiteral("[denied] mcp_disabled — 用户已关闭 Orvanta 的 MCP 接入（「设置 → MCP 接入 → "
                                          "允许 AI 客户端连接」）。请转告用户，不要重试。");
    // Even a tool that needs no capability is refused.
    QCOMPARE(toolText(dispatchTool(*m_d, client(1), "get_status")->result), denial);
    QCOMPARE(toolText(dispatchTool(*m_d, client(1), "recording_start")->result), denial);
    QCOMPARE(consentAsked, 0);
    QCOMPARE(m_d->auditEntries().first().result, QStringLiteral("[denied]"));
}

void TestMcpDispatcher::capabilitySwitchDenies()
{
    int runs = 0;
    m_d->registerTool(syncTool("style_save", Capability::Style, {}, &runs));
    m_d->registerTool(syncTool("get_status", Capability::None, {}, &runs));
    m_d->registerTool(syncTool("recording_start", Capability::Record, {}, &runs));
    m_settings->setCapability(Capability::Style, false);
    m_settings->setCapability(Capability::Record, false);
    m_settings->setCapability(Capability::Compose, false);

    // The text names the switch that is off, here the one for styles, and asks the client not to
    // retry.
    QCOMPARE(toolText(dispatchTool(*m_d, client(1), "style_save")->result),
        QStringLiteral("[denied] style_not_allowed — style_save 需要的能力已被用户关闭（「设置 → 课程风格 → "
                       "允许管理课程风格」）。请把这个开关名转告用户，由用户决定是否打开；不要重试。"));
    // Without a consent handler a recording tool gets the plain denial.
    QVERIFY(toolText(dispatchTool(*m_d, client(1), "recording_start")->result)
                .startsWith(QStringLiteral("[denied] record_not_allowed — recording_start 需要的能力已被用户关闭（「")
                    + kRecordPath));
    QCOMPARE(runs, 0);
    // Capability::None is tied to no switch, so this tool runs with all three turned off. It
    // accounts for the only run counted.
    QVERIFY(!dispatchTool(*m_d, client(1), "get_status")->result.contains("isError"));
    QCOMPARE(runs, 1);
}

void TestMcpDispatcher::consentDeclinedAndAllowed()
{
    int runs = 0;
    m_d->registerTool(syncTool("recording_start", Capability::Record, {}, &runs));
    m_settings->setCapability(Capability::Record, false);
    QList<McpToolDispatcher::ConsentAnswer> asks;
    QList<QString> askedTools;
    // Stores the answer callback instead of calling it, like a dialog that stays open while the
    // user decides.
    m_d->setConsentHandler([&](const CallContext& ctx, const ToolDecl& decl, McpToolDispatcher::ConsentAnswer a) {
        QCOMPARE(ctx.clientId, quint64(1));
        askedTools << decl.name;
        asks << a;
    });

    auto declined = dispatchTool(*m_d, client(1), "recording_start");
    QCOMPARE(asks.size(), 1);
    QCOMPARE(declined->calls, 0);
    QVERIFY(m_d->auditEntries().isEmpty()); // nothing audited while the dialog is open
    m_clockMs += 4000;
    // Answering finishes the waiting call at once, so the result can be checked on the next line.
    asks.takeFirst()(false);
    QCOMPARE(toolText(declined->result),
        QStringLiteral("[denied] user_declined — 用户在确认弹窗里拒绝了这次录屏（「") + kRecordPath
            + QStringLiteral("」仍是关闭状态）。请转告用户，不要重试。"));
    // A refusal is not remembered either: the next call below opens a new question instead of
    // failing straight away.
    QVERIFY(!m_d->hasConsentGrant(1));
    QCOMPARE(m_d->auditEntries().first().durationMs, 4000); // includes the user's time

    auto allowed = dispatchTool(*m_d, client(1), "recording_start");
    asks.takeFirst()(true);
    // The call that raised the question runs as soon as the user agrees; the client need not send
    // it again.
    QCOMPARE(allowed->calls, 1);
    QCOMPARE(toolPayload(allowed->result).value("ran").toString(), QStringLiteral("recording_start"));
    QCOMPARE(runs, 1);
    QVERIFY(m_d->hasConsentGrant(1));
    QCOMPARE(m_d->consentGrantClients(), QList<quint64> { 1 });
}

void TestMcpDispatcher::consentGrantWindowOnMonotonicClock()
{
    int runs = 0;
    m_d->registerTool(syncTool("recording_start", Capability::Record, {}, &runs));
    m_d->registerTool(syncTool("recording_mark", Capability::Record, {}, &runs));
    m_settings->setCapability(Capability::Record, false);
    int asked = 0;
    m_d->setConsentHandler([&asked](const CallContext&, const ToolDecl&, McpToolDispatcher::ConsentAnswer a) {
        ++asked;
        a(true);
    });

    // recording_mark is no consent trigger: without a grant it is denied, no dialog.
    QVERIFY(toolText(dispatchTool(*m_d, client(1), "recording_mark")->result).startsWith("[denied] record_not_allowed"));
    QCOMPARE(asked, 0);

    dispatchTool(*m_d, client(1), "recording_start"); // granted at t0
    QCOMPARE(asked, 1);
    // One millisecond short of the 600000 ms a grant lasts without use.
    m_clockMs += 599999;
    QVERIFY(m_d->hasConsentGrant(1));
    QVERIFY(!dispatchTool(*m_d, client(1), "recording_mark")->result.contains("isError")); // renews to now
    // A grant belongs to one connection, so client 2 gains nothing from that of client 1.
    QVERIFY(toolText(dispatchTool(*m_d, client(2), "recording_mark")->result).startsWith("[denied] record_not_allowed"));
    // Now 1199998 ms after the user agreed. The grant holds only because the recording_mark call
    // restarted the window.
    m_clockMs += 599999;
    QVERIFY(m_d->hasConsentGrant(1));
    // The hasConsentGrant() call just before did not renew it; only a tool call does.
    m_clockMs += 1; // exactly 600000 ms after the last use
    QVERIFY(!m_d->hasConsentGrant(1));
    QVERIFY(toolText(dispatchTool(*m_d, client(1), "recording_mark")->result).startsWith("[denied] record_not_allowed"));
    QCOMPARE(m_d->consentGrantClients(), QList<quint64> { 1 }); // expired but still stored

    dispatchTool(*m_d, client(1), "recording_start");
    QCOMPARE(asked, 2); // the expired grant needs a new dialog
    // Revoking removes the stored entry, whereas expiry alone left it in the list.
    m_d->revokeConsentGrant(1);
    QVERIFY(m_d->consentGrantClients().isEmpty());

    // With the record switch on, no dialog opens and grants are not touched.
    m_settings->setCapability(Capability::Record, true);
    dispatchTool(*m_d, client(3), "recording_start");
    QCOMPARE(asked, 2);
    QVERIFY(!m_d->hasConsentGrant(3));
    // The runs are recording_start, recording_mark, recording_start again, and the call of client
    // 3. The three denied calls add nothing.
    QCOMPARE(runs, 4);
}

void TestMcpDispatcher::consentGrantedBeforeValidation()
{
    // Like recording_start, this tool may open the question. It requires step_id, which the call
    // below leaves out.
    m_d->registerTool(syncTool("step_record_begin", Capability::Record,
        QJsonObject { { "type", "object" },
            { "properties", QJsonObject { { "step_id", QJsonObject { { "type", "string" } } } } },
            { "required", QJsonArray { "step_id" } } }));
    m_settings->setCapability(Capability::Record, false);
    m_d->setConsentHandler([](const CallContext&, const ToolDecl&, McpToolDispatcher::ConsentAnswer a) { a(true); });
    // Consent comes before validation, so the user is asked even though the call then fails on its
    // arguments.
    QCOMPARE(toolText(dispatchTool(*m_d, client(5), "step_record_begin")->result), QStringLiteral("[invalid] 缺少必填参数 step_id"));
    // The grant outlives the failed call, so a corrected call would not ask again.
    QVERIFY(m_d->hasConsentGrant(5));
}

void TestMcpDispatcher::consentAnswerTwice()
{
    m_d->registerTool(syncTool("recording_start", Capability::Record));
    m_settings->setCapability(Capability::Record, false);
    McpToolDispatcher::ConsentAnswer answer;
    m_d->setConsentHandler(
        [&answer](const CallContext&, const ToolDecl&, McpToolDispatcher::ConsentAnswer a) { answer = a; });
    auto out = dispatchTool(*m_d, client(1), "recording_start");
    // The first answer settles the question. A yes after the no must neither run the tool nor
    // leave a grant, and must not add a second audit entry.
    answer(false);
    answer(true);
    QCOMPARE(out->calls, 1);
    QVERIFY(toolText(out->result).startsWith("[denied] user_declined"));
    QVERIFY(!m_d->hasConsentGrant(1));
    QCOMPARE(m_d->auditEntries().size(), 1);
}

void TestMcpDispatcher::oneQuestionPerConnection()
{
    // Three calls of one connection: one question, all three get its answer; another connection
    // asks its own question.
    int runs = 0;
    m_d->registerTool(syncTool("recording_start", Capability::Record, {}, &runs));
    m_d->registerTool(syncTool("step_record_begin", Capability::Record, {}, &runs));
    m_settings->setCapability(Capability::Record, false);
    // Keyed by client, so each connection's question can be answered on its own.
    QHash<quint64, McpToolDispatcher::ConsentAnswer> asks;
    int asked = 0;
    m_d->setConsentHandler([&](const CallContext& ctx, const ToolDecl&, McpToolDispatcher::ConsentAnswer a) {
        ++asked;
        asks.insert(ctx.clientId, a);
    });
    auto first = dispatchTool(*m_d, client(1), "recording_start");
    auto second = dispatchTool(*m_d, client(1), "recording_start");
    auto third = dispatchTool(*m_d, client(1), "step_record_begin");
    auto other = dispatchTool(*m_d, client(2), "recording_start");
    // One question for each connection. The third call joins client 1's open question although it
    // is for another tool.
    QCOMPARE(asked, 2);
    QVERIFY(m_d->isAskingConsent(1));
    QCOMPARE(first->calls + second->calls + third->calls, 0);

    asks.value(1)(true);
    QVERIFY(!m_d->isAskingConsent(1));
    // One yes released all three waiting calls.
    QCOMPARE(runs, 3);
    for (const auto& out : { first, second, third })
        QCOMPARE(out->calls, 1);
    QVERIFY(m_d->hasConsentGrant(1));
    // Client 2's question is untouched by the answer given for client 1.
    QCOMPARE(other->calls, 0);
    asks.value(2)(false);
    QVERIFY(toolText(other->result).startsWith("[denied] user_declined"));

    // Declined: every waiting call hears it, none runs; the next call asks again.
    auto a = dispatchTool(*m_d, client(3), "recording_start");
    auto b = dispatchTool(*m_d, client(3), "recording_start");
    QCOMPARE(asked, 3);
    asks.value(3)(false);
    QVERIFY(toolText(a->result).startsWith("[denied] user_declined"));
    QVERIFY(toolText(b->result).startsWith("[denied] user_declined"));
    QCOMPARE(runs, 3);
    // The refusal covered only the calls that were waiting, so this one raises a new question.
    dispatchTool(*m_d, client(3), "recording_start");
    QCOMPARE(asked, 4);
}

void TestMcpDispatcher::connectionClosedWithdrawsTheQuestion()
{
    int runs = 0;
    m_d->registerTool(syncTool("recording_start", Capability::Record, {}, &runs));
    m_settings->setCapability(Capability::Record, false);
    McpToolDispatcher::ConsentAnswer answer;
    m_d->setConsentHandler([&](const CallContext&, const ToolDecl&, McpToolDispatcher::ConsentAnswer a) { answer = a; });
    // The signal tells the owner of the dialog that its question no longer applies, and carries
    // the client id as its first argument.
    QSignalSpy withdrawn(m_d.get(), &McpToolDispatcher::consentWithdrawn);

    auto first = dispatchTool(*m_d, client(1), "recording_start");
    auto second = dispatchTool(*m_d, client(1), "recording_start");
    m_d->connectionClosed(2); // another connection: nothing of client 1 changes
    QVERIFY(withdrawn.isEmpty());
    QVERIFY(m_d->isAskingConsent(1));
    m_d->connectionClosed(1);
    // Two calls were waiting but they shared one question, so it is withdrawn once.
    QCOMPARE(withdrawn.size(), 1);
    QCOMPARE(withdrawn.first().first().toULongLong(), quint64(1));
    // Waiting calls are answered as declined, not left open, and each gets its audit entry.
    QVERIFY(toolText(first->result).startsWith("[denied] user_declined"));
    QVERIFY(toolText(second->result).startsWith("[denied] user_declined"));
    QCOMPARE(m_d->auditEntries().size(), 2);

    // The answer the user gives afterwards starts nothing and grants nothing.
    answer(true);
    QCOMPARE(runs, 0);
    QCOMPARE(first->calls, 1);
    QVERIFY(!m_d->hasConsentGrant(1));
    QCOMPARE(m_d->auditEntries().size(), 2);

    // A grant ends with its connection.
    m_d->setConsentHandler([](const CallContext&, const ToolDecl&, McpToolDispatcher::ConsentAnswer a) { a(true); });
    dispatchTool(*m_d, client(4), "recording_start");
    QVERIFY(m_d->hasConsentGrant(4));
    m_d->connectionClosed(4);
    QVERIFY(!m_d->hasConsentGrant(4));
    // Client 4 had a grant but no open question, so closing its connection sends no further
    // signal.
    QCOMPARE(withdrawn.size(), 1);
}

void TestMcpDispatcher::switchChangeClearsGrants()
{
    // The host wires every switch change to clearConsentGrants(); any switch, either direction.
    connect(m_settings.get(), &McpSettingsStore::changed, m_d.get(), [this] { m_d->clearConsentGrants(); });
    m_d->registerTool(syncTool("recording_start", Capability::Record));
    m_settings->setCapability(Capability::Record, false);
    m_d->setConsentHandler([](const CallContext&, const ToolDecl&, McpToolDispatcher::ConsentAnswer a) { a(true); });
    dispatchTool(*m_d, client(1), "recording_start");
    dispatchTool(*m_d, client(2), "recording_start");
    QCOMPARE(m_d->consentGrantClients().size(), 2);
    // Style has nothing to do with recording and ends up where it started, yet the grants are
    // gone: they are cleared on the change itself, not on its outcome.
    m_settings->setCapability(Capability::Style, false);
    m_settings->setCapability(Capability::Style, true);
    QVERIFY(m_d->consentGrantClients().isEmpty());
}

void TestMcpDispatcher::validation_data()
{
    QTest::addColumn<QJsonObject>("schema");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("expected");

    // One property for each rule. "name" has a maximum although it is a string, which lets a row
    // below show that bounds apply to numbers only.
    const QJsonObject props {
        { "name", QJsonObject { { "type", "string" }, { "maximum", 1 } } },
        { "count", QJsonObject { { "type", "integer" }, { "minimum", 1 }, { "maximum", 200 } } },
        { "ratio", QJsonObject { { "type", "number" }, { "minimum", 0.5 }, { "maximum", 1e6 } } },
        { "mode", QJsonObject { { "type", "string" }, { "enum", QJsonArray { "a", "b" } } } },
        { "fps", QJsonObject { { "type", "integer" }, { "enum", QJsonArray { 30, 60 } } } },
        { "flag", QJsonObject { { "type", "boolean" } } },
        { "list", QJsonObject { { "type", "array" } } },
        { "obj", QJsonObject { { "type", "object" } } },
        { "either", QJsonObject { { "type", QJsonArray { "string", "null" } } } },
        { "free", QJsonObject() },
    };
    const QJsonObject schema { { "type", "object" }, { "properties", props },
        { "required", QJsonArray { "name", "count" } } };
    const QJsonObject base { { "name", "n" }, { "count", 2 } };
    // Starts from valid arguments and sets one key, so each row built with it has a single reason
    // to fail.
    auto with = [&base](const QString& key, const QJsonValue& v) {
        QJsonObject o = base;
        o.insert(key, v);
        return o;
    };

    // An empty expected text means the arguments are accepted.
    QTest::newRow("no properties, no required") << QJsonObject() << QJsonObject { { "x", QJsonValue::Null } } << "";
    // "count" has the wrong type here as well, but missing arguments are reported before types are
    // looked at, in the order of "required".
    QTest::newRow("first required missing") << schema << QJsonObject { { "count", "bad" } } << "缺少必填参数 name";
    QTest::newRow("second required missing") << schema << QJsonObject { { "name", "n" } } << "缺少必填参数 count";
    QTest::newRow("all fine") << schema << with("free", QJsonArray { 1 }) << "";
    QTest::newRow("undeclared accepted") << schema << with("zzz", QJsonObject()) << "";
    QTest::newRow("null for string") << schema << with("name", QJsonValue::Null) << "参数 name 应为 string";
    QTest::newRow("integer rejects 1.5") << schema << with("count", 1.5) << "参数 count 应为 integer";
    // JSON does not tell 2 from 2.0, so the check is whether the value is whole.
    QTest::newRow("integer accepts 2.0") << schema << with("count", 2.0) << "";
    QTest::newRow("integer rejects string") << schema << with("count", "2") << "参数 count 应为 integer";
    QTest::newRow("number accepts 1.5") << schema << with("ratio", 1.5) << "";
    QTest::newRow("number rejects string") << schema << with("ratio", "2") << "参数 ratio 应为 number";
    QTest::newRow("boolean") << schema << with("flag", 1) << "参数 flag 应为 boolean";
    QTest::newRow("array") << schema << with("list", QJsonObject()) << "参数 list 应为 array";
    QTest::newRow("object") << schema << with("obj", QJsonArray()) << "参数 obj 应为 object";
    // A type given as a list is not checked at all: 5 passes although only string and null are
    // listed.
    QTest::newRow("two-type property unchecked") << schema << with("either", 5) << "";
    QTest::newRow("enum strings") << schema << with("mode", "c") << "参数 mode 只能是 a / b";
    // This schema gives no type, so it is the enum comparison itself that tells the string "30"
    // from the number 30.
    QTest::newRow("enum rejects string 30") << QJsonObject {
        { "properties", QJsonObject { { "fps", QJsonObject { { "enum", QJsonArray { 30, 60 } } } } } }
    } << QJsonObject { { "fps", "30" } } << "参数 fps 只能是 30 / 60";
    QTest::newRow("enum accepts 60") << schema << with("fps", 60) << "";
    QTest::newRow("minimum") << schema << with("count", 0) << "参数 count 不能小于 1";
    // Bounds are inclusive: 1 passes and 0 does not.
    QTest::newRow("minimum equal passes") << schema << with("count", 1) << "";
    QTest::newRow("maximum") << schema << with("count", 201) << "参数 count 不能大于 200";
    QTest::newRow("fractional minimum") << schema << with("ratio", 0.25) << "参数 ratio 不能小于 0.5";
    // Bounds are printed in short number form, so 1e6 reads 1e+06 in the message.
    QTest::newRow("large maximum") << schema << with("ratio", 2e6) << "参数 ratio 不能大于 1e+06";
    QTest::newRow("bound on string ignored") << schema << with("name", "long") << "";
    // Both "flag" and "mode" are wrong. Properties are checked in ascending key order, so the
    // message is the same however the client ordered its arguments.
    QTest::newRow("ascending key order") << schema
                                         << QJsonObject { { "name", "n" }, { "count", 2 }, { "mode", "x" },
                                                { "flag", "y" } }
                                         << "参数 flag 应为 boolean";
}

void TestMcpDispatcher::validation()
{
    QFETCH(QJsonObject, schema);
    QFETCH(QJsonObject, args);
    QFETCH(QString, expected);
    // Tests the bare text; the dispatcher puts "[invalid] " in front when it builds a reply.
    QCOMPARE(McpToolDispatcher::validateArgs(schema, args), expected);
}

void TestMcpDispatcher::lateAnswersAfterDeletionAreDropped()
{
    ToolReplyFn pendingReply;
    McpToolDispatcher::ConsentAnswer pendingConsent;
    // A separate dispatcher held by raw pointer, so it can be deleted while its calls are open.
    auto* d = makeDispatcher();
    ToolSpec slow;
    slow.decl.name = "slow";
    slow.asyncHandler = [&pendingReply](const CallContext&, const QJsonObject&, ToolReplyFn r) { pendingReply = r; };
    d->registerTool(slow);
    d->registerTool(syncTool("recording_start", Capability::Record));
    m_settings->setCapability(Capability::Record, false);
    d->setConsentHandler([&pendingConsent](const CallContext&, const ToolDecl&, McpToolDispatcher::ConsentAnswer a) {
        pendingConsent = a;
    });

    auto replyOut = dispatchTool(*d, client(1), "slow");
    auto consentOut = dispatchTool(*d, client(1), "recording_start");
    // Both calls must really be open at this point, otherwise the checks after the deletion would
    // prove nothing.
    QVERIFY(pendingReply && pendingConsent);
    delete d;

    // The saved callbacks outlive the dispatcher. Calling them must do nothing: no access to the
    // deleted object, no reply to the caller, and no recording started by the late yes.
    pendingReply(ToolReply::success());
    pendingConsent(true);
    QCOMPARE(replyOut->calls, 0);
    QCOMPARE(consentOut->calls, 0);
}

QTEST_GUILESS_MAIN(TestMcpDispatcher)
#include "tst_mcp_dispatcher.moc"
