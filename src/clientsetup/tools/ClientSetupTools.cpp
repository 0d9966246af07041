/*
 * Registers three tools that report, write and remove the client setup. Arguments are checked and
 * the environment is captured on the GUI thread; files are handled in a job on the SetupWorker,
 * which sends the reply back. Writing takes two calls: a dry run returns diffs and stores a plan
 * with a fingerprint, and a second call with that plan's id computes the changes again and writes
 * only if the fingerprint still matches. The plans live in memory, in a Shared object that the
 * three handlers hold together.
 */
#include "clientsetup/tools/ClientSetupTools.h"

#include "clientsetup/SetupPlan.h"
#include "clientsetup/SetupWorker.h"
#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpToolDispatcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QUuid>

#include <openssl/evp.h>

#include <memory>

namespace orvanta::mcp
{

namespace
{

using clientsetup::FileChange;
using clientsetup::Layer;
using clientsetup::Target;

// 600000 ms is the 10 minutes of kPlanValidMinutes, which the messages show; change both together.
constexpr qint64 kPlanValidMs = 600000;
// Twice the valid time, so that a plan between 10 and 20 minutes old is still found and answered
// with plan_expired rather than plan_not_found.
constexpr qint64 kPlanPurgeMs = 1200000;
constexpr int kPlanValidMinutes = 10;

// What a preview promised: the request it was made for and a hash of the changes it showed. The
// changes themselves are not kept; a commit computes them again.
struct Plan {
    QDateTime createdAt;
    bool remove = false;
    QList<Target> targets;
    QList<Layer> layers;
    QByteArray fingerprint;
};

// Owned jointly by the tool handlers and the jobs under way, so it outlives
// registerClientSetupTools. The callbacks are called on the GUI thread.
struct Shared {
    std::function<clientsetup::Env()> setupEnv;
    std::function<McpCapabilities()> capabilities;
    std::function<void(const QJsonArray&)> hintsChanged;
    std::function<QDateTime()> now;
    // Becomes null when the worker is destroyed, which the handlers check before they post a job.
    QPointer<clientsetup::SetupWorker> worker;
    QHash<QString, Plan> plans; // touched only by jobs on the worker, one at a time

    QDateTime clock() const { return now ? now() : QDateTime::currentDateTimeUtc(); }
    bool writeAllowed() const
    {
        // Without a callback, the defaults of McpCapabilities decide.
        return (capabilities ? capabilities() : McpCapabilities()).allows(Capability::ClientConfig);
    }
};

// If `error` is not empty, the other fields may be only partly filled and must not be used.
struct Parsed {
    QList<Target> targets;
    QList<Layer> layers;
    // A write has to be asked for explicitly.
    bool dryRun = true;
    QString planId;
    QString error;
};

// One call of client_setup or client_setup_remove as the worker runs it: everything read on the
// GUI thread (the environment, the switch, the clock) is taken along as values.
struct Call {
    Parsed parsed;
    bool remove = false;
    clientsetup::Env env;
    bool writeAllowed = false;
    QDateTime now;
};

struct Outcome {
    // SetupWorker::run creates its result with make_shared<Result>(), so a default constructor is
    // required.
    Outcome() = default;
    // Left implicit so that commit can return a ToolReply failure directly, with `wrote` false.
    Outcome(ToolReply r, bool w = false)
        : reply(std::move(r))
        , wrote(w)
    {
    }
    ToolReply reply;
    bool wrote = false; // at least one item was written
    QJsonArray hints; // after a write: the outdated guidance blocks as the files now stand
};

// Success here means that the call was carried out; the `ok` field inside `data` may still be
// false when items were skipped or failed.
ToolReply okReply(const QJsonObject& data)
{
    return ToolReply { true, data, ErrorCode::Error, {} };
}

QString itemLabel(const FileChange& change)
{
    return QStringLiteral("%1 · %2 · %3")
        .arg(clientsetup::targetKey(change.target), clientsetup::layerKey(change.layer),
            QDir::toNativeSeparators(change.path));
}

QJsonObject problem(const FileChange& change, const QString& reason)
{
    return QJsonObject { { QStringLiteral("item"), itemLabel(change) }, { QStringLiteral("reason"), reason } };
}

QJsonObject describe(const FileChange& change)
{
    return QJsonObject { { QStringLiteral("target"), clientsetup::targetKey(change.target) },
        { QStringLiteral("layer"), clientsetup::layerKey(change.layer) },
        { QStringLiteral("path"), QDir::toNativeSeparators(change.path) }, { QStringLiteral("action"), change.action } };
}

// The SHA-256 of a file content, through OpenSSL, which uses the processor's SHA instructions:
// each preview and commit hashes every planned file twice, and Claude Code's file can hold
// megabytes of history.
QByteArray contentDigest(const QByteArray& content)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The fallback is the same SHA-256, so a preview and a commit get equal digests even if they
    // take different paths.
    if (EVP_Digest(content.constData(), size_t(content.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
}

// Hashes all that a preview showed, including errors and unchanged items, so a file that has since
// become readable or unreadable changes the result as well. The order of the changes counts.
QByteArray fingerprintOf(const QList<FileChange>& changes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const FileChange& change : changes) {
        hash.addData(change.path.toUtf8());
        // The separators keep neighbouring fields apart: without them, "ab" + "c" and "a" + "bc"
        // would hash alike. The digests have a fixed length and need none.
        hash.addData("\x1f");
        hash.addData(change.action.toUtf8());
        hash.addData("\x1f");
        hash.addData(change.error.toUtf8());
        hash.addData("\x1f");
        hash.addData(contentDigest(change.before));
        hash.addData(contentDigest(change.after));
        hash.addData(change.existed ? "1" : "0");
        hash.addData("\x1e");
    }
    return hash.result();
}

QString newPlanId()
{
    // Id128 gives 32 hex digits without dashes; the first 12 are enough for a short-lived key that
    // is easy to pass back.
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QString blockedReason()
{
    return QStringLiteral("用户关掉了「%1」，Orvanta 不会改客户端配置文件").arg(capabilitySwitchName(Capability::ClientConfig));
}

// Checks the arguments in order and stops at the first problem. No file is read here, so it can
// run on the GUI thread.
Parsed parseArgs(const QJsonObject& args)
{
    Parsed parsed;
    const QJsonValue targets = args.value(QStringLiteral("targets"));
    if (!targets.isArray() || targets.toArray().isEmpty()) {
        parsed.error = QStringLiteral(
            "targets 必须是非空数组，取值 claude_code / codex（Cursor 不写盘，片段见 client_setup_status）");
        return parsed;
    }
    for (const QJsonValue& element : targets.toArray()) {
        const QString key = element.toString();
        const std::optional<Target> target = clientsetup::parseTarget(key);
        if (!target) {
            parsed.error = QStringLiteral(
                "targets 里的「%1」不认识；只支持 claude_code / codex（Cursor 只给片段，见 client_setup_status）")
                               .arg(key);
            return parsed;
        }
        // Repeats are dropped but the caller's order is kept, and commit compares the lists in
        // order: codex, claude_code does not match a preview of claude_code, codex.
        if (!parsed.targets.contains(*target))
            parsed.targets.append(*target);
    }
    const QJsonValue layers = args.value(QStringLiteral("layers"));
    // A missing or null value means both layers, whereas an empty array is an error.
    if (layers.isUndefined() || layers.isNull()) {
        parsed.layers = { Layer::Connection, Layer::Guidance };
    } else {
        if (!layers.isArray() || layers.toArray().isEmpty()) {
            parsed.error = QStringLiteral("layers 必须是非空数组，取值 connection / guidance；不传 = 两层都做");
            return parsed;
        }
        for (const QJsonValue& element : layers.toArray()) {
            const QString key = element.toString();
            const std::optional<Layer> layer = clientsetup::parseLayer(key);
            if (!layer) {
                parsed.error = QStringLiteral("layers 里的「%1」不认识；只支持 connection / guidance").arg(key);
                return parsed;
            }
            if (!parsed.layers.contains(*layer))
                parsed.layers.append(*layer);
        }
    }
    const QJsonValue dryRun = args.value(QStringLiteral("dry_run"));
    // Refuses values such as the string "false" instead of quietly treating them as a dry run.
    if (!dryRun.isUndefined() && !dryRun.isNull() && !dryRun.isBool()) {
        parsed.error = QStringLiteral("dry_run 必须是布尔值");
        return parsed;
    }
    parsed.dryRun = dryRun.isBool() ? dryRun.toBool() : true;
    // Anything but a string becomes empty, which commit answers with need_dry_run_first. A preview
    // ignores it.
    parsed.planId = args.value(QStringLiteral("plan_id")).toString().trimmed();
    return parsed;
}

// Computes the changes without writing any file. A plan is stored only if writing is allowed and
// at least one item would be written; otherwise the reply has no plan_id.
ToolReply preview(Shared& shared, const Call& call)
{
    const Parsed& parsed = call.parsed;
    const bool remove = call.remove;
    const QList<FileChange> changes = clientsetup::plan(call.env, parsed.targets, parsed.layers, remove);
    QJsonArray items;
    QJsonArray willSkip;
    bool anyWrite = false;
    for (const FileChange& change : changes) {
        QJsonObject item = describe(change);
        // An item with an error does not stop the others: it is listed as will_skip and makes `ok`
        // false, while the rest can still be written.
        if (!change.error.isEmpty()) {
            item.insert(QStringLiteral("error"), change.error);
            item.insert(QStringLiteral("status"), QStringLiteral("will_skip"));
            willSkip.append(problem(change, change.error));
        } else if (change.action == QLatin1String("none")) {
            item.insert(QStringLiteral("status"), QStringLiteral("unchanged"));
        } else {
            item.insert(QStringLiteral("diff"), clientsetup::diffText(change));
            item.insert(QStringLiteral("status"), QStringLiteral("will_write"));
            anyWrite = true;
        }
        items.append(item);
    }
    QJsonObject out { { QStringLiteral("dry_run"), true }, { QStringLiteral("ok"), willSkip.isEmpty() },
        { QStringLiteral("changes"), items } };
    if (!willSkip.isEmpty())
        out.insert(QStringLiteral("will_skip"), willSkip);
    const bool allowed = call.writeAllowed;
    out.insert(QStringLiteral("write_allowed"), allowed);
    const QString nothingToWrite = willSkip.isEmpty()
        ? QStringLiteral("已是目标状态，无需写入")
        : QStringLiteral("没有能写的项：will_skip 里每一项的 reason 要原样转告用户");
    const QString warning = QString(QChar(0x26A0)) + QChar(0xFE0F) + u' ';
    // The diffs are still returned, so that the user can make the changes by hand.
    if (!allowed) {
        out.insert(QStringLiteral("write_blocked_reason"), blockedReason());
        out.insert(QStringLiteral("next"),
            anyWrite ? warning
                    + QStringLiteral("写入已被禁用：%1。可以把上面的 diff 给用户看，由用户自己改；或请用户在 Orvanta "
                                     "重新打开该开关后再预览。不要带 dry_run=false 重试")
                          .arg(blockedReason())
                     : nothingToWrite);
        return okReply(out);
    }
    if (!anyWrite) {
        out.insert(QStringLiteral("next"), nothingToWrite);
        return okReply(out);
    }
    const QString id = newPlanId();
    // The fingerprint is taken from the same list the diffs were made from, so it stands for what
    // the user is shown. The validity starts at the time of the call, not when the job ran.
    shared.plans.insert(id, Plan { call.now, remove, parsed.targets, parsed.layers, fingerprintOf(changes) });
    out.insert(QStringLiteral("plan_id"), id);
    out.insert(QStringLiteral("plan_expires_in_s"), kPlanValidMs / 1000);
    // arg() fills the lowest-numbered placeholder, so a lone %2 takes the first argument. The id
    // is joined on separately.
    const QString confirm
        = QStringLiteral("必须先把上面的 diff 给用户看；用户明确同意后，用同样的 targets / layers 带 plan_id=") + u'"' + id
        + u'"'
        + QStringLiteral("、dry_run=false 再调一次（%2 分钟内有效，期间文件被改过要重新预览）。用户不同意就不要写")
              .arg(kPlanValidMinutes);
    if (willSkip.isEmpty()) {
        out.insert(QStringLiteral("next"), confirm);
    } else {
        out.insert(QStringLiteral("next"),
            warning
                + QStringLiteral("只能部分写入：will_skip 里的 %1 项不会写（原因见 reason），只写 status=will_write "
                                 "的项。给用户看 diff 时必须同时说明哪些不会写、为什么。")
                      .arg(willSkip.size())
                + confirm);
    }
    return okReply(out);
}

// Goes through its checks from cheap to costly: permission, presence of an id, a known plan, its
// age, the same request, and last the files themselves. Nothing is written until all have passed.
Outcome commit(Shared& shared, const Call& call)
{
    const Parsed& parsed = call.parsed;
    const bool remove = call.remove;
    // Checked again at the write, because the switch may have been turned off since the preview.
    if (!call.writeAllowed)
        return ToolReply::failure(ErrorCode::Denied,
            QStringLiteral("用户关掉了「%1」，Orvanta 不会改客户端配置文件。把 dry_run 的 diff 交给用户自己处理，"
                           "或请用户重新开启。不要重试。")
                .arg(capabilitySwitchName(Capability::ClientConfig)));
    if (parsed.planId.isEmpty())
        return ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("need_dry_run_first：写入前要先 dry_run=true 预览，把 diff 给用户看、用户同意后带返回的 "
                           "plan_id 再写"));
    const auto found = shared.plans.constFind(parsed.planId);
    if (found == shared.plans.constEnd())
        return ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("plan_not_found：plan_id「%1」不存在或已用过（每个 plan_id 只能写一次，主程序重启后失效）。"
                           "请重新 dry_run 预览")
                .arg(parsed.planId));
    // A copy, because removing the plan below invalidates the iterator while its fields are still
    // needed.
    const Plan stored = *found;
    // A plan exactly 600000 ms old is still accepted.
    if (stored.createdAt.msecsTo(call.now) > kPlanValidMs) {
        shared.plans.remove(parsed.planId);
        return ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("plan_expired：预览已超过 %1 分钟。请重新 dry_run，把新的 diff 给用户确认后再写")
                .arg(kPlanValidMinutes));
    }
    // The plan stays stored here, so the caller can repeat the call with the right arguments.
    if (stored.remove != remove || stored.targets != parsed.targets || stored.layers != parsed.layers)
        return ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("plan_mismatch：这个 plan_id 是 %1 的预览，targets / layers 也要与预览时一致")
                .arg(stored.remove ? QStringLiteral("client_setup_remove") : QStringLiteral("client_setup")));
    // Plans anew from the files as they are now; these changes, not those of the preview, are what
    // gets written.
    const QList<FileChange> changes = clientsetup::plan(call.env, parsed.targets, parsed.layers, remove);
    // Removed before anything is written, so an id serves once.
    shared.plans.remove(parsed.planId);
    // A plan that fails here is already used up, so a new preview is needed even if the file is
    // changed back.
    if (fingerprintOf(changes) != stored.fingerprint)
        return ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("plan_stale：预览之后目标文件被改动过，现在要写的内容与给用户看的 diff 不一致，已拒绝。"
                           "请重新 dry_run，把新的 diff 给用户确认后再写"));

    QJsonArray items;
    QJsonArray written;
    QJsonArray notWritten;
    for (const FileChange& change : changes) {
        QJsonObject item = describe(change);
        if (!change.error.isEmpty()) {
            item.insert(QStringLiteral("error"), change.error);
            item.insert(QStringLiteral("status"), QStringLiteral("skipped"));
            notWritten.append(problem(change, change.error));
        } else if (change.action == QLatin1String("none")) {
            item.insert(QStringLiteral("status"), QStringLiteral("unchanged"));
        } else {
            // A failed item does not undo or stop the others; each one reports its own outcome.
            const clientsetup::ApplyResult applied = clientsetup::apply(change);
            if (!applied.ok) {
                item.insert(QStringLiteral("error"), applied.error);
                item.insert(QStringLiteral("status"), QStringLiteral("failed"));
                notWritten.append(problem(change, applied.error));
            } else {
                item.insert(QStringLiteral("status"), QStringLiteral("written"));
                written.append(itemLabel(change));
            }
            // Reported for failed items too, so that the user can find the backup in either case.
            if (!applied.backupPath.isEmpty())
                item.insert(QStringLiteral("backup"), QDir::toNativeSeparators(applied.backupPath));
        }
        items.append(item);
    }
    // Unchanged items are in neither list. With two written and one failed, `ok` is false and
    // `partial` true; with all of them unchanged, `ok` is true and `partial` false.
    QJsonObject out { { QStringLiteral("dry_run"), false }, { QStringLiteral("ok"), notWritten.isEmpty() },
        { QStringLiteral("changes"), items }, { QStringLiteral("written"), written },
        { QStringLiteral("not_written"), notWritten },
        { QStringLiteral("partial"), !written.isEmpty() && !notWritten.isEmpty() } };
    if (!written.isEmpty())
        out.insert(QStringLiteral("restart_hint"),
            QStringLiteral("对应客户端要重启（或在客户端里重连 MCP）才会加载新配置与规则"));
    if (!notWritten.isEmpty())
        out.insert(QStringLiteral("next"),
            QStringLiteral("%1 项没写（见 not_written 的 reason），%2 项已写。把没写的项和原因原样告诉用户，"
                           "不要说成「接入完成」")
                .arg(notWritten.size())
                .arg(written.size()));
    // `wrote` is true after a partial write as well, since the hints may have changed by then.
    return Outcome { okReply(out), !written.isEmpty() };
}

// On the worker.
Outcome runSetup(Shared& shared, const Call& call)
{
    // Old plans are cleared out at each call, so previews that were never committed do not pile up
    // and no timer is needed.
    for (auto it = shared.plans.begin(); it != shared.plans.end();) {
        if (it->createdAt.msecsTo(call.now) > kPlanPurgeMs)
            it = shared.plans.erase(it);
        else
            ++it;
    }
    if (call.parsed.dryRun)
        return Outcome { preview(shared, call), false };
    Outcome outcome = commit(shared, call);
    // Read after the write, and still on the worker, because this looks at the clients' files
    // again.
    if (outcome.wrote)
        outcome.hints = clientsetup::outdatedGuidance(call.env);
    return outcome;
}

// On the GUI thread: the arguments are checked here, the files are read and written on the
// worker, and the reply comes back here.
void startSetup(const std::shared_ptr<Shared>& shared, const QJsonObject& args, bool remove, const ToolReplyFn& reply)
{
    Call call;
    call.parsed = parseArgs(args);
    if (!call.parsed.error.isEmpty()) {
        // Answers at once, without a job; in the normal case the reply comes later, after this
        // function has returned.
        reply(ToolReply::failure(ErrorCode::Invalid, call.parsed.error));
        return;
    }
    if (!shared->worker) {
        reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("Orvanta 正在退出，请稍后再试")));
        return;
    }
    call.remove = remove;
    // The callbacks are called here, on the GUI thread; the job gets only their results, as it
    // must not touch GUI-thread objects.
    call.env = shared->setupEnv();
    call.writeAllowed = shared->writeAllowed();
    call.now = shared->clock();
    shared->worker->run<Outcome>(
        shared->worker, [shared, call] { return runSetup(*shared, call); },
        [shared, reply](Outcome outcome) {
            // The hints first: a get_status right after this reply already sees them.
            if (outcome.wrote && shared->hintsChanged)
                shared->hintsChanged(outcome.hints);
            reply(outcome.reply);
        });
}

} // namespace

// Moves the callbacks into one Shared object for all three handlers, so that plans made by
// client_setup and client_setup_remove land in the same table and an id used with the wrong tool
// is reported as plan_mismatch.
void registerClientSetupTools(McpToolDispatcher& dispatcher, ClientSetupToolDeps deps)
{
    auto shared = std::make_shared<Shared>();
    shared->setupEnv = std::move(deps.setupEnv);
    shared->capabilities = std::move(deps.capabilities);
    shared->hintsChanged = std::move(deps.hintsChanged);
    shared->now = std::move(deps.now);
    shared->worker = deps.worker;

    const auto spec = [](const QString& name, AsyncToolHandler handler) {
        ToolSpec tool;
        tool.decl = builtinToolDecl(name);
        // With neither a schema nor a description, the declaration is marked as mutating, the
        // cautious choice.
        if (tool.decl.inputSchema.isEmpty() && tool.decl.description.isEmpty())
            tool.decl.safety = ToolSafety::Mutating;
        tool.asyncHandler = std::move(handler);
        return tool;
    };
    // Takes no arguments and makes no plan. It goes through the worker as well, so it waits for a
    // commit under way rather than reading files while they are being written.
    dispatcher.registerTool(spec(QStringLiteral("client_setup_status"),
        [shared](const CallContext&, const QJsonObject&, const ToolReplyFn& reply) {
            if (!shared->worker) {
                reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("Orvanta 正在退出，请稍后再试")));
                return;
            }
            const clientsetup::Env env = shared->setupEnv();
            shared->worker->run<QJsonObject>(
                shared->worker, [env] { return clientsetup::statusJson(env); },
                [reply](QJsonObject status) { reply(okReply(status)); });
        }));
    // Differs from client_setup_remove only in the `remove` flag, which is stored in the plan and
    // checked again at the commit.
    dispatcher.registerTool(spec(QStringLiteral("client_setup"),
        [shared](const CallContext&, const QJsonObject& args, const ToolReplyFn& reply) {
            startSetup(shared, args, false, reply);
        }));
    dispatcher.registerTool(spec(QStringLiteral("client_setup_remove"),
        [shared](const CallContext&, const QJsonObject& args, const ToolReplyFn& reply) {
            startSetup(shared, args, true, reply);
        }));
}

} // namespace orvanta::mcp
