#include "tutorial/tools/TutorialToolKit.h"

#include "core/AppIdentity.h"
#include "mcp/server/McpEventBus.h"
#include "platform/fs/SafeRemove.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace orvanta::mcp::tutorialtools
{

using services::tutorial::AssetInput;

namespace
{

bool hasHiddenComponent(const QString& absolutePath)
{
    const QStringList parts = absolutePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(
        parts.begin(), parts.end(), [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
}

bool inside(const QString& root, const QString& path)
{
    return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
}

// Why a local file may not become an asset, before the store opens it: the program's own data
// folder (bridge token, settings, databases, logs) and hidden files or folders are never
// copied, also when a link leads there. Empty when the path may be tried.
QString refusedSource(const Shared& shared, const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString resolved = platform::resolvedPath(absolute);
    const QString dataDir = shared.deps.dataDir ? shared.deps.dataDir() : sharedDataPath();
    const QString dataRoot = dataDir.isEmpty() ? QString() : platform::resolvedPath(QDir::cleanPath(dataDir));
    if (inside(dataRoot, resolved) || inside(QDir::cleanPath(dataDir), absolute)) {
        return QStringLiteral("unsafe_path — %1 在 Orvanta 自己的数据文件夹里（令牌、设置、数据库、日志），不能当素材")
            .arg(QDir::toNativeSeparators(path));
    }
    if (hasHiddenComponent(absolute) || hasHiddenComponent(resolved)) {
        return QStringLiteral("unsafe_path — %1 是隐藏文件或在隐藏文件夹里，不能当素材；请先复制到普通文件夹")
            .arg(QDir::toNativeSeparators(path));
    }
    return {};
}

} // namespace

namespace
{

// What the copy on the thread pool hands back.
struct AssetCopy {
    std::optional<QJsonObject> entry;
    QString message;
    bool replaced = false;
};

// The checks of an add before anything is read: the reply when the call is refused.
std::optional<ToolReply> refuseAdd(const Shared& shared, const QString& id, const QJsonObject& args, AssetInput* input)
{
    const QString path = args.value(QLatin1String("path")).toString().trimmed();
    const QString url = args.value(QLatin1String("url")).toString().trimmed();
    if (path.isEmpty()) {
        if (!url.isEmpty()) {
            return invalid(QStringLiteral("url_download_not_supported — 这一版还不支持按 url 下载。"
                                          "请先自行下载到本地，再用 path 传入，并把网址写进 source"));
        }
        return invalid(QStringLiteral("缺少 path（本地文件路径）"));
    }
    input->path = path;
    input->source = args.value(QLatin1String("source")).toString().trimmed();
    if (input->source.isEmpty())
        return invalid(QStringLiteral("source 不能为空：写明素材来源（网址 / 「AI 生成：<工具>」/ 「用户提供」）"));
    input->license = args.value(QLatin1String("license")).toString().trimmed();
    input->note = args.value(QLatin1String("note")).toString().trimmed();
    for (const auto& [label, text] : { std::pair { QStringLiteral("source"), input->source },
             std::pair { QStringLiteral("license"), input->license },
             std::pair { QStringLiteral("note"), input->note } }) {
        const QString tooLong = fieldTooLong(label, text);
        if (!tooLong.isEmpty())
            return invalid(tooLong);
    }
    input->replace = args.value(QLatin1String("replace")).toBool(false);

    const TutorialStore store = shared.store();
    LoadError error = LoadError::None;
    QString message;
    const std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial)
        return loadFailure(error, message);
    const QString stepId = args.value(QLatin1String("step")).toString();
    if (!stepId.isEmpty() && tutorial->indexOfStep(stepId) < 0)
        return notFound(tutorial->unknownStepText(id, stepId));
    if (shared.assetActive.contains(id))
        return busy(QStringLiteral("asset_in_progress — 这个教程正在加素材，等上一个 tutorial_add_asset 返回"));

    const QString refused = refusedSource(shared, path);
    if (!refused.isEmpty())
        return failed(refused);
    return std::nullopt;
}

// Links the stored asset to the step asked for and flags the recorded steps that show a
// replaced asset, on the tutorial as it is now.
ToolReply finishAdd(Shared& shared, const QString& id, const QJsonObject& args, const AssetCopy& copy)
{
    if (!copy.entry) {
        return copy.message.startsWith(QLatin1String("unsafe_path")) ? failed(copy.message)
                                                                     : invalid(copy.message);
    }
    const TutorialStore store = shared.store();
    LoadError error = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial)
        return loadFailure(error, message);
    const QString stepId = args.value(QLatin1String("step")).toString();
    const int stepIndex = stepId.isEmpty() ? -1 : tutorial->indexOfStep(stepId);
    if (!stepId.isEmpty() && stepIndex < 0)
        return notFound(tutorial->unknownStepText(id, stepId));

    const QString file = copy.entry->value(QLatin1String("file")).toString();
    bool changed = false;
    QJsonArray retake;
    if (copy.replaced) {
        for (TutorialStep& step : tutorial->steps) {
            if (step.assets.contains(file) && step.status == StepStatus::Recorded) {
                step.status = StepStatus::NeedsRetake;
                retake.append(step.id);
                changed = true;
            }
        }
    }
    if (stepIndex >= 0 && !tutorial->steps[stepIndex].assets.contains(file)) {
        TutorialStep& step = tutorial->steps[stepIndex];
        step.assets.append(file);
        if (step.status == StepStatus::Recorded)
            step.status = StepStatus::NeedsRetake;
        changed = true;
    }
    if (changed && !store.save(*tutorial, &message))
        return failed(message);

    QJsonObject reply {
        { QStringLiteral("tutorial_id"), id },
        { QStringLiteral("asset"), *copy.entry },
        { QStringLiteral("path"), QDir::toNativeSeparators(store.dirFor(id) + QLatin1Char('/') + file) },
    };
    if (stepIndex >= 0)
        reply.insert(QStringLiteral("step"), stepId);
    if (args.value(QLatin1String("replace")).toBool(false))
        reply.insert(QStringLiteral("replaced"), copy.replaced);
    if (!retake.isEmpty())
        reply.insert(QStringLiteral("needs_retake_steps"), retake);
    return ToolReply::success(reply);
}

} // namespace

void tutorialAddAsset(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    AssetInput input;
    if (const std::optional<ToolReply> refusal = refuseAdd(*shared, id, args, &input))
        return done(*refusal);
    input.addedBy = context.clientName;

    // Hashing and copying a large file takes seconds: on the thread pool, with the tutorial
    // kept still (busy rules) until the copy is back.
    shared->assetActive.insert(id);
    const TutorialStore store = shared->store();
    QtConcurrent::run([store, id, input] {
        AssetCopy copy;
        copy.entry = store.addAsset(id, input, &copy.message, &copy.replaced);
        return copy;
    }).then(shared->deps.bus, [shared, id, args, done = std::move(done)](const AssetCopy& copy) {
        shared->assetActive.remove(id);
        done(finishAdd(*shared, id, args, copy));
    });
}

ToolReply tutorialRemoveAsset(Shared& shared, const QJsonObject& args)
{
    const TutorialStore store = shared.store();
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    QString asset = args.value(QLatin1String("asset")).toString().trimmed();
    asset.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool detach = args.value(QLatin1String("detach")).toBool(false);

    LoadError error = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial)
        return loadFailure(error, message);
    if (shared.deps.isTutorialRecording && shared.deps.isTutorialRecording(id))
        return busy(QStringLiteral("step_recording_in_progress — 这个教程有步骤正在录，先 step_record_end"));
    if (shared.assetActive.contains(id))
        return busy(QStringLiteral("asset_in_progress — 这个教程正在加素材，等 tutorial_add_asset 返回"));

    QStringList refs;
    for (const TutorialStep& step : tutorial->steps) {
        if (step.assets.contains(asset))
            refs.append(step.id);
    }
    if (!refs.isEmpty() && !detach) {
        return invalid(
            QStringLiteral("asset_in_use — %1 还被步骤 %2 引用。确认不要了就带 detach:true 再调"
                           "（会先从这些步骤的 assets 里摘掉）；只是想换内容就用 tutorial_add_asset 带 replace:true")
                .arg(asset, refs.join(QStringLiteral("、"))));
    }
    bool fileRemoved = false;
    if (!store.removeAsset(id, asset, &fileRemoved, &message)) {
        if (message.startsWith(QLatin1String("unsafe_path")))
            return failed(message);
        return message.startsWith(QLatin1String("asset_not_found")) ? notFound(message) : invalid(message);
    }
    if (!refs.isEmpty()) {
        for (TutorialStep& step : tutorial->steps)
            step.assets.removeAll(asset);
        if (!store.save(*tutorial, &message))
            return failed(QStringLiteral("素材已删，但步骤引用没摘干净：%1").arg(message));
    }
    return ToolReply::success({
        { QStringLiteral("tutorial_id"), id },
        { QStringLiteral("removed"), asset },
        { QStringLiteral("file_removed"), fileRemoved },
        { QStringLiteral("detached_steps"), QJsonArray::fromStringList(refs) },
    });
}

} // namespace orvanta::mcp::tutorialtools
