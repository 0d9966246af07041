/*
 * Copies local files into a tutorial and takes them out again, keeping the steps' asset references
 * and statuses in line with the files. Each entry point first judges the shared state, such as
 * whether the tutorial is busy, then hands one job to answerInOrder under the tutorial's id. That
 * job loads the tutorial, lets the store handle the file, adjusts the steps and saves. The
 * assetActive set ties the two halves together: an add enters its id before queuing and leaves it
 * when done, and meanwhile a second add or a removal of the same tutorial is answered busy.
 */
#include "tutorial/tools/TutorialToolKit.h"

#include "core/AppIdentity.h"
#include "fs/SafeRemove.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace orvanta::mcp::tutorialtools
{

using services::tutorial::AssetInput;

namespace
{

// Judges by a leading dot in any component: "/home/me/.ssh/key" splits into "home", "me", ".ssh"
// and "key", so it counts as hidden though the file's own name does not start with a dot. The path
// must be cleaned first, because a leftover "." or ".." would match too.
bool hasHiddenComponent(const QString& absolutePath)
{
    const QStringList parts = absolutePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(
        parts.begin(), parts.end(), [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
}

// The added slash keeps siblings apart: with root "D:/data", "D:/data/a.log" is inside but
// "D:/data2/a.png" is not. An empty root holds nothing; without that test, "" plus "/" would match
// each absolute Unix path.
bool inside(const QString& root, const QString& path)
{
    return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
}

// Why a local file may not become an asset, before the store opens it: the program's own data
// folder `dataDir` (bridge token, settings, databases, logs) and hidden files or folders are
// never copied, also when a link leads there. Empty when the path may be tried.
QString refusedSource(const QString& dataDir, const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString resolved = fs::resolvedPath(absolute);
    const QString dataRoot = dataDir.isEmpty() ? QString() : fs::resolvedPath(QDir::cleanPath(dataDir));
    // Like is compared with like: the link-resolved path with the resolved root, and the path as
    // written with the root as written. An empty dataDir makes both tests false, so just the
    // hidden-name rule remains.
    if (inside(dataRoot, resolved) || inside(QDir::cleanPath(dataDir), absolute)) {
        return QStringLiteral("unsafe_path — %1 在 Orvanta 自己的数据文件夹里（令牌、设置、数据库、日志），不能当素材")
            .arg(QDir::toNativeSeparators(path));
    }
    // Both spellings count: a plainly named link into a hidden folder is caught by `resolved`, a
    // hidden link to a plain file by `absolute`.
    if (hasHiddenComponent(absolute) || hasHiddenComponent(resolved)) {
        return QStringLiteral("unsafe_path — %1 是隐藏文件或在隐藏文件夹里，不能当素材；请先复制到普通文件夹")
            .arg(QDir::toNativeSeparators(path));
    }
    return {};
}

// The checks of an add's arguments, before anything is read: the reply when they refuse it.
std::optional<ToolReply> refuseAddArgs(const QJsonObject& args, AssetInput* input)
{
    const QString path = args.value(QLatin1String("path")).toString().trimmed();
    const QString url = args.value(QLatin1String("url")).toString().trimmed();
    // The url matters only when path is empty, to give a more helpful refusal. A call with both
    // goes on with the path, and its url is ignored.
    if (path.isEmpty()) {
        if (!url.isEmpty()) {
            return invalid(QStringLiteral("url_download_not_supported — 这一版还不支持按 url 下载。"
                                          "请先自行下载到本地，再用 path 传入，并把网址写进 source"));
        }
        return invalid(QStringLiteral("缺少 path（本地文件路径）"));
    }
    // The input is filled while the checks run, so after a refusal it may be half filled and the
    // caller must drop it.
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
    // A missing or non-boolean value reads as false, so replacing has to be asked for with a real
    // true.
    input->replace = args.value(QLatin1String("replace")).toBool(false);
    return std::nullopt;
}

// The add itself, in one job of the tutorial's order: the tutorial and step checked, the file
// hashed and copied in with its provenance (seconds for a large file, which the tutorial's
// later jobs wait for), the step linked to it and the recorded steps that show a replaced asset
// flagged for a retake.
ToolReply addAsset(const TutorialStore& store, const QString& dataDir, const QJsonObject& args, const AssetInput& input)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    LoadError error = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial)
        return loadFailure(error, message);
    const QString stepId = args.value(QLatin1String("step")).toString();
    // -1 stands for "no step asked for". An unknown step is refused here, before the store copies
    // anything, so a mistyped id leaves no asset behind.
    const int stepIndex = stepId.isEmpty() ? -1 : tutorial->indexOfStep(stepId);
    if (!stepId.isEmpty() && stepIndex < 0)
        return notFound(tutorial->unknownStepText(id, stepId));
    const QString refused = refusedSource(dataDir, input.path);
    if (!refused.isEmpty())
        return failed(refused);

    bool replaced = false;
    const std::optional<QJsonObject> entry = store.addAsset(id, input, &message, &replaced);
    // The start of the store's message picks the kind of reply: "unsafe_path" becomes a failure,
    // any other text an invalid call. Rewording that prefix in the store would change the reply.
    if (!entry)
        return message.startsWith(QLatin1String("unsafe_path")) ? failed(message) : invalid(message);

    const QString file = entry->value(QLatin1String("file")).toString();
    bool changed = false;
    QJsonArray retake;
    if (replaced) {
        for (TutorialStep& step : tutorial->steps) {
            // Only Recorded steps are set back, since the others still have earlier work ahead. If
            // a replaced file is used by one Recorded and one NeedsVoice step, the first becomes
            // NeedsRetake and is listed, and the second keeps its status.
            if (step.assets.contains(file) && step.status == StepStatus::Recorded) {
                step.status = StepStatus::NeedsRetake;
                retake.append(step.id);
                changed = true;
            }
        }
    }
    // A step that already lists the file is left alone, which avoids a duplicate reference. A new
    // link changes what the step should show, so a finished recording needs a retake.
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
        { QStringLiteral("asset"), *entry },
        { QStringLiteral("path"), QDir::toNativeSeparators(store.dirFor(id) + QLatin1Char('/') + file) },
    };
    if (stepIndex >= 0)
        reply.insert(QStringLiteral("step"), stepId);
    // Given only when the call asked to replace; a false then tells the caller that no earlier
    // file was replaced.
    if (input.replace)
        reply.insert(QStringLiteral("replaced"), replaced);
    if (!retake.isEmpty())
        reply.insert(QStringLiteral("needs_retake_steps"), retake);
    return ToolReply::success(reply);
}

// The removal itself, in one job of the tutorial's order.
ToolReply removeAsset(const TutorialStore& store, const QJsonObject& args)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    QString asset = args.value(QLatin1String("asset")).toString().trimmed();
    // References are matched as exact text, so "assets\a.png" has to become "assets/a.png" before
    // the lookup.
    asset.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool detach = args.value(QLatin1String("detach")).toBool(false);

    LoadError error = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial)
        return loadFailure(error, message);

    // Gathered before anything is removed, because the list decides the refusal, whether a save is
    // needed, and what the reply names as detached.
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
    // The file goes before the references. When the store refuses, the function returns with the
    // steps untouched; when the later save fails, the reply says that the asset is gone but the
    // references remain.
    if (!store.removeAsset(id, asset, &fileRemoved, &message)) {
        if (message.startsWith(QLatin1String("unsafe_path")))
            return failed(message);
        return message.startsWith(QLatin1String("asset_not_found")) ? notFound(message) : invalid(message);
    }
    if (!refs.isEmpty()) {
        // removeAll also clears repeated references within one step, and does nothing to steps
        // that never had the asset.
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

} // namespace

// Runs the argument checks and the busy test before it marks the tutorial, so a refused call
// leaves no mark behind.
void tutorialAddAsset(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done)
{
    AssetInput input;
    if (const std::optional<ToolReply> refusal = refuseAddArgs(args, &input))
        return done(*refusal);
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    if (shared->assetActive.contains(id))
        return done(busy(QStringLiteral("asset_in_progress — 这个教程正在加素材，等上一个 tutorial_add_asset 返回")));
    input.addedBy = context.clientName;
    // Fetched before queuing, so the job carries a plain string and has no need to reach into
    // `shared`.
    const QString dataDir = shared->deps.dataDir ? shared->deps.dataDir() : sharedDataPath();

    // The tutorial is kept still (busy rules) until the add is answered.
    shared->assetActive.insert(id);
    // The last callback undoes the insert above. A return added between the two would leave the
    // tutorial busy for later adds and removals.
    answerInOrder(
        shared, id,
        [store = shared->store(), dataDir, args, input] {
            return JobOutcome { addAsset(store, dataDir, args, input), {} };
        },
        std::move(done), [shared, id] { shared->assetActive.remove(id); });
}

// Refused while a step of the tutorial is being recorded or an add is under way. It sets no mark
// of its own: the order under the tutorial's id keeps its job apart from the other jobs queued
// there. Without an isTutorialRecording callback the recording test is skipped.
void tutorialRemoveAsset(const SharedPtr& shared, const QJsonObject& args, ToolReplyFn done)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    if (shared->deps.isTutorialRecording && shared->deps.isTutorialRecording(id))
        return done(busy(QStringLiteral("step_recording_in_progress — 这个教程有步骤正在录，先 step_record_end")));
    if (shared->assetActive.contains(id))
        return done(busy(QStringLiteral("asset_in_progress — 这个教程正在加素材，等 tutorial_add_asset 返回")));
    answerInOrder(
        shared, id,
        [store = shared->store(), args] {
            return JobOutcome { removeAsset(store, args), {} };
        },
        std::move(done));
}

} // namespace orvanta::mcp::tutorialtools
