/*
 * Answers the style tools' calls by turning JSON arguments into operations on a style store, and
 * the store's results into JSON replies. registerStyleTools hangs the handlers on the dispatcher,
 * all holding one shared state. A call builds its own store over the styles folder, works on that,
 * and turns a store refusal into an error code through storeFailure. Handlers that change the
 * store publish an event only after the store has accepted the change. Replies name a style by
 * what the store hands back, not by the caller's spelling.
 */
#include "style/tools/StyleTools.h"

#include "core/Logger.h"
#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "style/StyleStore.h"
#include "style/tools/StyleToolsShared.h"

#include <QJsonArray>

#include <memory>

namespace orvanta::mcp
{

using services::style::Instructor;
using services::style::Resolution;
using services::style::StyleStore;
using services::style::StyleSummary;

// Tells the bus's listeners of one accepted change. `styleId` holds an instructor's id when the
// action is "instructor_saved", and a style reference or an empty string otherwise, so a listener
// has to look at the action first.
void StyleToolsShared::changed(const QString& action, const QString& styleId, const QString& client) const
{
    if (deps.bus)
        deps.bus->publish(QStringLiteral("style_changed"),
            QJsonObject { { "action", action }, { "style_id", styleId }, { "client", client } });
}

StyleStore bootstrappedStyleStore(const StyleToolsShared& shared)
{
    // The root is asked for again on each call, and the store lives only as long as its handler.
    // `stylesRoot` must be set, since calling an empty std::function throws; registerStyleTools
    // guarantees that by registering nothing without it.
    StyleStore store(shared.deps.stylesRoot());
    QString error;
    if (!store.ensureBootstrap(&error))
        logWarning(QStringLiteral("styles · 初始化默认讲师失败：%1").arg(error));
    return store;
}

namespace
{

using Shared = StyleToolsShared;

StyleStore bootstrapped(const Shared& shared)
{
    return bootstrappedStyleStore(shared);
}

// A store refusal, with its code chosen from the text.
ToolReply storeFailure(const QString& text)
{
    // Path and file failures are tested first, because their text may also contain "不存在". For
    // example, "无法写入 x：目录不存在" has to become Error, while the test below would make it NotFound.
    // Both "写入" and "无法写入" are listed since only the start of the text is compared.
    for (const char* prefix : { "unsafe_path", "写入", "无法写入", "建不了", "删不掉" }) {
        if (text.startsWith(QString::fromUtf8(prefix)))
            return ToolReply::failure(ErrorCode::Error, text);
    }
    if (text.startsWith(QStringLiteral("没有")) || text.contains(QStringLiteral("不存在"))
        || text.startsWith(QStringLiteral("回收区里没有")))
        return ToolReply::failure(ErrorCode::NotFound, text);
    return ToolReply::failure(ErrorCode::Invalid, text);
}

// A missing key and a value that is not a string both give an empty string, so a handler that must
// tell "absent" from "empty" has to look at `args` itself.
QString text(const QJsonObject& args, const char* key)
{
    return args.value(QLatin1String(key)).toString();
}

ToolReply instructorList(const Shared& shared)
{
    const StyleStore store = bootstrapped(shared);
    QJsonArray list;
    for (const Instructor& each : store.instructors())
        list.append(each.toJson());
    // The defaults are read through value(), so a key that is not set shows up in the reply as an
    // empty string or an empty object instead of being left out.
    const QJsonObject d = store.defaults();
    return ToolReply::success({
        { "instructors", list },
        { "total", list.size() },
        { "default_instructor", d.value(QLatin1String("default_instructor")).toString() },
        { "default_style", d.value(QLatin1String("default_style")).toString() },
        { "client_bindings", d.value(QLatin1String("client_bindings")).toObject() },
    });
}

ToolReply instructorSave(const Shared& shared, const CallContext& context, const QJsonObject& args)
{
    StyleStore store = bootstrapped(shared);
    const QString id = text(args, "instructor_id").trimmed();
    // Three cases reach the store: no key leaves the optional empty, "default_style": "" passes an
    // empty string, and anything else passes the given text. Without the contains() test the first
    // two could not be told apart.
    std::optional<QString> defaultStyle;
    if (args.contains(QLatin1String("default_style")))
        defaultStyle = text(args, "default_style");
    bool created = false;
    QString error;
    const std::optional<Instructor> saved
        = store.saveInstructor(id, text(args, "name"), defaultStyle, &created, &error);
    if (!saved)
        return storeFailure(error);
    // The event carries the trimmed id, the same one that was given to the store.
    shared.changed(QStringLiteral("instructor_saved"), id, context.clientName);
    return ToolReply::success({ { "instructor", saved->toJson() }, { "created", created } });
}

ToolReply styleList(const Shared& shared, const QJsonObject& args)
{
    const StyleStore store = bootstrapped(shared);
    const QString filter = text(args, "instructor").trimmed();
    // An unknown instructor is refused here, so that a mistyped filter isn't answered with an
    // empty list that looks like an instructor without styles. An empty filter skips the check.
    if (!filter.isEmpty() && !store.instructor(filter))
        return ToolReply::failure(
            ErrorCode::NotFound, QStringLiteral("讲师 %1 不存在。调 instructor_list 看现有讲师").arg(filter));
    const bool includeTrash = args.value(QLatin1String("include_trash")).toBool(false);
    // Filled by styles() as a side result; it goes into the reply only when the caller asked for
    // it, and then even if it is empty.
    QJsonArray trash;
    QJsonArray styles;
    for (const StyleSummary& row : store.styles(filter, includeTrash, &trash)) {
        QJsonObject entry {
            { "style_id", row.ref },
            { "name", row.name },
            { "instructor", row.instructor },
            { "status", row.status },
            { "bytes", row.bytes },
        };
        // A built-in style carries the flag in place of a time, so a client can't count on
        // `updated_at` being in each entry.
        if (row.builtin)
            entry.insert(QStringLiteral("builtin"), true);
        else
            entry.insert(QStringLiteral("updated_at"), row.updated);
        styles.append(entry);
    }
    QJsonObject reply { { "styles", styles }, { "total", styles.size() } };
    if (includeTrash)
        reply.insert(QStringLiteral("trash"), trash);
    return ToolReply::success(reply);
}

ToolReply styleGet(const Shared& shared, const QJsonObject& args)
{
    const StyleStore store = bootstrapped(shared);
    QString canonical;
    QString error;
    // `canonical` receives the store's own form of the reference. The reply uses that form, so the
    // client can pass it on to the other tools.
    const std::optional<QJsonObject> profile = store.loadStyle(text(args, "style_id"), &canonical, &error);
    if (!profile)
        return storeFailure(error);
    return ToolReply::success(
        { { "style_id", canonical }, { "profile", *profile }, { "bytes", services::style::profileBytes(*profile) } });
}

ToolReply styleSave(const Shared& shared, const CallContext& context, const QJsonObject& args)
{
    StyleStore store = bootstrapped(shared);
    bool created = false;
    QString error;
    const std::optional<QJsonObject> saved = store.saveStyle(
        args.value(QLatin1String("profile")).toObject(), text(args, "status"), context.clientName, &created, &error);
    if (!saved)
        return storeFailure(error);
    // Reference and status are taken from the profile as it was stored, not from the arguments,
    // because the store may settle them while saving. An instructor "a" with the id "b" gives
    // "a/b".
    const QJsonObject meta = saved->value(QLatin1String("meta")).toObject();
    const QString ref = meta.value(QLatin1String("instructor")).toString() + QLatin1Char('/')
        + meta.value(QLatin1String("id")).toString();
    shared.changed(created ? QStringLiteral("created") : QStringLiteral("updated"), ref, context.clientName);
    QJsonObject reply {
        { "style_id", ref },
        { "created", created },
        { "status", meta.value(QLatin1String("status")) },
        { "bytes", services::style::profileBytes(*saved) },
    };
    // Only a draft gets the hint on how to go on: save it as active first, then make it the
    // default.
    if (meta.value(QLatin1String("status")).toString() == QLatin1String("draft"))
        reply.insert(QStringLiteral("next"),
            QStringLiteral("这是草稿：确认可用后 style_save(status=\"active\")，再 style_set_default 设为默认"));
    return ToolReply::success(reply);
}

ToolReply styleDelete(const Shared& shared, const CallContext& context, const QJsonObject& args)
{
    StyleStore store = bootstrapped(shared);
    QString canonical;
    // Receives the defaults that pointed to the deleted style and were cleared with it; the reply
    // lists them so that the client learns of this side effect.
    QStringList cleared;
    QString error;
    QString archived;
    if (!store.trashStyle(text(args, "style_id"), context.clientName, &canonical, &cleared, &error, &archived))
        return storeFailure(error);
    shared.changed(QStringLiteral("deleted"), canonical, context.clientName);
    QJsonObject reply {
        { "style_id", canonical },
        { "cleared_defaults", QJsonArray::fromStringList(cleared) },
        { "restore", QStringLiteral("style_restore(style_id=\"%1\") 可还原").arg(canonical) },
    };
    // Present only when the store names an archived copy, so a client must treat the key as
    // optional.
    if (!archived.isEmpty())
        reply.insert(QStringLiteral("archived_previous"), archived);
    return ToolReply::success(reply);
}

ToolReply styleRestore(const Shared& shared, const CallContext& context, const QJsonObject& args)
{
    StyleStore store = bootstrapped(shared);
    QString canonical;
    QString error;
    if (!store.restoreStyle(text(args, "style_id"), &canonical, &error))
        return storeFailure(error);
    shared.changed(QStringLiteral("restored"), canonical, context.clientName);
    return ToolReply::success({ { "style_id", canonical } });
}

// Sets or clears the default for one client or for all. The reply is built from the defaults read
// back after the write, so it shows what was stored and not what was asked for.
ToolReply styleSetDefault(const Shared& shared, const CallContext& context, const QJsonObject& args)
{
    StyleStore store = bootstrapped(shared);
    // A missing scope means "global", and the branch below treats any value other than "client"
    // the same way.
    const QString scope = args.value(QLatin1String("scope")).toString(QStringLiteral("global"));
    const QString ref = text(args, "style_id").trimmed();
    QJsonObject reply { { "scope", scope } };
    QString error;
    if (scope == QLatin1String("client")) {
        // Bindings are keyed by the client's name, so a connection that gave none has nothing to
        // bind to.
        if (context.clientName.isEmpty())
            return ToolReply::failure(
                ErrorCode::Invalid, QStringLiteral("当前连接没有 clientInfo.name，没法按客户端绑定；用 scope=global"));
        if (!store.setClientBinding(context.clientName, ref, &error))
            return storeFailure(error);
        reply.insert(QStringLiteral("client"), context.clientName);
        // Read back under the client's name; when no binding is stored there, value() yields an
        // empty string.
        reply.insert(QStringLiteral("style_id"),
            store.defaults().value(QLatin1String("client_bindings")).toObject().value(context.clientName).toString());
    } else {
        const bool clear = args.value(QLatin1String("clear")).toBool(false);
        // The raw value is kept beside `ref`, because null, "" and a missing key all become an
        // empty `ref` but don't mean the same here.
        const QJsonValue given = args.value(QLatin1String("style_id"));
        bool clearing = false;
        if (clear) {
            if (!ref.isEmpty())
                return ToolReply::failure(
                    ErrorCode::Invalid, QStringLiteral("clear:true 时不要再给 style_id（二选一）"));
            clearing = true;
        } else if (given.isNull() || (given.isString() && ref.isEmpty())) {
            // An explicit null, "" or a string of blanks is a request to clear. A missing key is
            // not: the next branch refuses it, so a call that merely forgot style_id, or gave only
            // an instructor, can't wipe the default.
            clearing = true;
        } else if (given.isUndefined()) {
            return ToolReply::failure(ErrorCode::Invalid,
                QStringLiteral("scope=global 要给 style_id；要取消全局默认传 clear:true（或 style_id:null）"));
        }
        if (clearing) {
            if (!store.clearGlobalDefault(&error))
                return storeFailure(error);
            reply.insert(QStringLiteral("cleared"), true);
        } else if (!store.setGlobalDefault(text(args, "instructor"), ref, &error)) {
            return storeFailure(error);
        }
        const QJsonObject d = store.defaults();
        reply.insert(QStringLiteral("style_id"), d.value(QLatin1String("default_style")).toString());
        if (d.contains(QLatin1String("default_instructor")))
            reply.insert(QStringLiteral("instructor"), d.value(QLatin1String("default_instructor")));
    }
    // "cleared" is set only by the global branch when it clears, so it is enough to choose the
    // action.
    shared.changed(reply.value(QLatin1String("cleared")).toBool() ? QStringLiteral("default_cleared")
                                                                  : QStringLiteral("default_set"),
        reply.value(QLatin1String("style_id")).toString(), context.clientName);
    // The change is already stored at this point, so a failing resolve must not turn the reply
    // into an error; "resolved" is simply left out. The empty style and instructor ask what this
    // client gets when it names neither.
    QString ignored;
    if (const std::optional<Resolution> resolved = store.resolve(QString(), QString(), context.clientName, &ignored))
        reply.insert(QStringLiteral("resolved"), resolved->toJson(false));
    return ToolReply::success(reply);
}

ToolReply styleResolve(const Shared& shared, const CallContext& context, const QJsonObject& args)
{
    const StyleStore store = bootstrapped(shared);
    QString error;
    const std::optional<Resolution> resolved
        = store.resolve(text(args, "style"), text(args, "instructor"), context.clientName, &error);
    if (!resolved)
        return storeFailure(error);
    QJsonObject reply = resolved->toJson(true);
    // Voice details are added only when the host supplies a snapshot. They are merged into the top
    // level of the reply, where insert() replaces a key of the same name.
    if (shared.deps.voiceSnapshot) {
        const QString voiceId
            = resolved->profile.value(QLatin1String("voice")).toObject().value(QLatin1String("voice_id")).toString();
        const QJsonObject origin = describeVoiceOrigin(voiceId, false, QString(), shared.deps.voiceSnapshot());
        for (auto it = origin.begin(); it != origin.end(); ++it)
            reply.insert(it.key(), it.value());
    }
    return ToolReply::success(reply);
}

} // namespace

void registerStyleTools(McpToolDispatcher& dispatcher, StyleToolDeps deps)
{
    // Checked before `deps` is moved from, and before any tool is registered, so the family is
    // there as a whole or not at all.
    if (!deps.stylesRoot) {
        logWarning(QStringLiteral("StyleTools · 缺少风格目录，风格工具未注册"));
        return;
    }
    // The handlers hold the state through copies of this pointer, so it lives as long as the last
    // of them. The pool belongs to the dispatcher instead, and the state only watches it through a
    // QPointer.
    const auto shared = std::make_shared<Shared>();
    shared->deps = std::move(deps);
    shared->context = &dispatcher;
    shared->analysisPool = new StyleAnalysisPool(&dispatcher);

    // Fills the synchronous handler slot of the ToolSpec and leaves the asynchronous one empty;
    // style_analyze at the end does the reverse. The lambda keeps a reference to the dispatcher,
    // which is fine because it is used only inside this function.
    auto sync = [&dispatcher](const char* name, SyncToolHandler handler) {
        dispatcher.registerTool(ToolSpec { builtinToolDecl(QLatin1String(name)), std::move(handler), {} });
    };
    sync("instructor_list", [shared](const CallContext&, const QJsonObject&) { return instructorList(*shared); });
    sync("instructor_save",
        [shared](const CallContext& ctx, const QJsonObject& args) { return instructorSave(*shared, ctx, args); });
    sync("style_list", [shared](const CallContext&, const QJsonObject& args) { return styleList(*shared, args); });
    sync("style_get", [shared](const CallContext&, const QJsonObject& args) { return styleGet(*shared, args); });
    sync("style_save",
        [shared](const CallContext& ctx, const QJsonObject& args) { return styleSave(*shared, ctx, args); });
    sync("style_delete",
        [shared](const CallContext& ctx, const QJsonObject& args) { return styleDelete(*shared, ctx, args); });
    sync("style_restore",
        [shared](const CallContext& ctx, const QJsonObject& args) { return styleRestore(*shared, ctx, args); });
    sync("style_set_default",
        [shared](const CallContext& ctx, const QJsonObject& args) { return styleSetDefault(*shared, ctx, args); });
    sync("style_resolve",
        [shared](const CallContext& ctx, const QJsonObject& args) { return styleResolve(*shared, ctx, args); });
    dispatcher.registerTool(ToolSpec { builtinToolDecl(QStringLiteral("style_analyze")), {},
        [shared](const CallContext& ctx, const QJsonObject& args, ToolReplyFn reply) {
            styleAnalyze(shared, ctx, args, std::move(reply));
        } });
}

} // namespace orvanta::mcp
