/*
 * Takes a tutorial out of use and brings it back. A delete first moves composed videos that the
 * works library lists to a folder outside the tutorial, then renames the tutorial's folder into
 * the trash or removes it for good; a restore renames it back and leaves those videos where they
 * are. The entry points run on the GUI thread, where delete checks the purge permission and the
 * busy rules. The file work runs as one job under the tutorial's id, on values copied beforehand,
 * and hands back a reply with the events to publish.
 */
#include "tutorial/tools/TutorialToolKit.h"

#include "fs/SafeRemove.h"
#include "tutorial/JsonFile.h"
#include "tutorial/PathFacts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvanta::mcp::tutorialtools
{

namespace
{

using services::tutorial::native;
using services::tutorial::somethingAt;

// Names at most five of the offending paths, and only when the removal was refused; other failures
// give the plain message.
QString removeFailureText(const fs::SafeRemoveResult& result)
{
    QString text = result.message;
    if (result.refused && !result.unsafePaths.isEmpty())
        text += QStringLiteral("：%1").arg(result.unsafePaths.mid(0, 5).join(QStringLiteral("、")));
    return text;
}

bool isLibraryWork(const QJsonObject& build)
{
    // The presence of a non-null work_id decides, not its value.
    const QJsonValue workId = build.value(QLatin1String("work_id"));
    return !workId.isUndefined() && !workId.isNull();
}

bool listsLibraryWorks(const Tutorial& tutorial)
{
    const QJsonArray builds = tutorial.extra.value(QLatin1String("builds")).toArray();
    return std::any_of(builds.begin(), builds.end(), [](const QJsonValue& v) { return isLibraryWork(v.toObject()); });
}

// One list for both the search for a free name and the move, so a side file that is moved has also
// been checked for a clash.
const QStringList& sideSuffixes()
{
    static const QStringList suffixes { QStringLiteral(".srt"), QStringLiteral(".chapters.json") };
    return suffixes;
}

// Moves the tutorial's composed videos that the works library lists, with their subtitle and
// chapter files, to L/tutorial-works and re-points their library rows through `relocate` (when
// set). Never saves the tutorial.
QJsonArray detachWorks(const std::function<bool(const QString&, const QString&)>& relocate, const TutorialStore& store,
    const Tutorial& tutorial, QStringList* warnings)
{
    const QString tutorialDir = store.dirFor(tutorial.id);
    const QString target = detachedWorksDir(store.root());
    const QJsonArray builds = tutorial.extra.value(QLatin1String("builds")).toArray();
    // Both folders are checked before the first file moves, so an unsafe one leaves the videos in
    // place. The warning is added only when there are builds it could concern.
    for (const auto& [path, text] :
        { std::pair { tutorialDir, QStringLiteral("unsafe_path — 教程目录路径上的 %1 %2，成片一个都没移动") },
            std::pair { target, QStringLiteral("unsafe_path — 成片目标目录路径上的 %1 %2，成片一个都没移动") } }) {
        const fs::UnsafeComponent unsafe = unsafeIn(store, path);
        if (!unsafe.isSafe()) {
            if (!builds.isEmpty())
                warnings->append(text.arg(native(unsafe.path), unsafeReason(unsafe)));
            return {};
        }
    }

    QJsonArray detached;
    for (const QJsonValue& value : builds) {
        const QJsonObject build = value.toObject();
        if (!isLibraryWork(build))
            continue;
        const QString stored = build.value(QLatin1String("path")).toString();
        QString src;
        // The path comes from tutorial.json and is checked like an argument. A build that fails is
        // skipped with a warning and the others still move.
        if (!safeTutorialFile(tutorialDir, stored, &src)) {
            warnings->append(QStringLiteral(
                "unsafe_path — builds[].path「%1」越出教程目录 / 经过链接 / 不是普通文件，已忽略（没有移动）")
                                 .arg(stored));
            continue;
        }
        const QFileInfo srcInfo(src);
        // Done inside the loop so that the folder is created only once there is a video to move;
        // mkpath also succeeds when it already exists.
        if (!QDir().mkpath(target)) {
            warnings->append(QStringLiteral("建不了 %1，成片 %2 没移出").arg(native(target), srcInfo.fileName()));
            continue;
        }
        // The video keeps its own suffix; its side files travel under the same new stem.
        const QString base = srcInfo.completeBaseName();
        // Only the last suffix is split off: "final.v2.mp4" gives base "final.v2" and suffix
        // ".mp4", and its subtitles are looked for as "final.v2.srt".
        const QString suffix = srcInfo.suffix().isEmpty() ? QString() : QLatin1Char('.') + srcInfo.suffix();
        // A stem is free only if the video and both side files would find their names unused.
        // Testing the video alone could pair it with another video's subtitles.
        auto taken = [&suffix](const QString& stem) {
            if (somethingAt(stem + suffix))
                return true;
            return std::any_of(sideSuffixes().begin(), sideSuffixes().end(),
                [&stem](const QString& side) { return somethingAt(stem + side); });
        };
        QString stem = target + QLatin1Char('/') + base;
        // Numbering starts at 2: if "final.mp4" or just "final.srt" exists in the target, the
        // video becomes "final_2.mp4" and its subtitles "final_2.srt".
        for (int n = 2; taken(stem); ++n)
            stem = target + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(n);
        const QString moved = stem + suffix;
        // The video moves first. If it can't, its side files are left alone, so the set stays
        // together in the tutorial folder. QFile::rename does not overwrite an existing file.
        if (!QFile::rename(src, moved)) {
            warnings->append(QStringLiteral("成片 %1 移不出教程目录（可能正被播放器占用）").arg(srcInfo.fileName()));
            continue;
        }
        const QString oldStem = srcInfo.absolutePath() + QLatin1Char('/') + base;
        for (const QString& side : sideSuffixes()) {
            const QString sidePath = oldStem + side;
            const QString sideName = QFileInfo(sidePath).fileName();
            // safeTutorialFile takes relative paths, hence the conversion; null is passed because
            // only the yes or no matters. A side file that doesn't exist fails both tests and is
            // passed over without a warning.
            if (safeTutorialFile(tutorialDir, QDir(tutorialDir).relativeFilePath(sidePath), nullptr)) {
                if (!QFile::rename(sidePath, stem + side))
                    warnings->append(QStringLiteral("成片的 %1 没移出教程目录（可能被占用）").arg(sideName));
            } else if (somethingAt(sidePath)) {
                warnings->append(
                    QStringLiteral("unsafe_path — 成片的 %1 是链接或不是普通文件，没有移出（成片本体已移到 %2）")
                        .arg(sideName, native(moved)));
            }
        }
        // Stays false without a warning when no callback is set. When the callback fails, the file
        // remains at its new place and the warning gives that path.
        bool updated = false;
        if (relocate) {
            updated = relocate(src, moved);
            if (!updated) {
                const QJsonValue workId = build.value(QLatin1String("work_id"));
                warnings->append(QStringLiteral("作品 %1 的文件已移到 %2，但作品库路径没更新上")
                                     .arg(workId.isDouble() ? workId.toInteger() : 0)
                                     .arg(native(moved)));
            }
        }
        // Listed even when the library row was not updated, because the file has left the tutorial
        // folder either way.
        detached.append(QJsonObject { { QStringLiteral("work_id"), build.value(QLatin1String("work_id")) },
            { QStringLiteral("path"), native(moved) }, { QStringLiteral("library_updated"), updated } });
    }
    return detached;
}

// What a delete needs besides its arguments, taken on the GUI thread.
struct DeleteCall {
    // Held by value, so the job doesn't reach back into Shared from the pool.
    TutorialStore store;
    std::function<bool(const QString&, const QString&)> relocate;
    // Ends up as "deleted_by" in the trash record.
    QString clientName;
};

QJsonObject deletedEvent(const QString& id, const QString& mode)
{
    return { { QStringLiteral("tutorial_id"), id }, { QStringLiteral("mode"), mode } };
}

// The delete itself, in one job of the tutorial's order: no write of the tutorial lands in its
// folder while it moves.
JobOutcome deleteTutorial(const DeleteCall& call, const QJsonObject& args)
{
    const TutorialStore& store = call.store;
    const QString root = store.root();
    const QString library = libraryRootOf(store);
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    // A missing mode, or any text other than "purge", means trash. tutorialDelete reads the
    // argument the same way for its permission check; the two must stay alike, or a purge could
    // get here without that check.
    const bool purge = args.value(QLatin1String("mode")).toString(QStringLiteral("trash")) == QLatin1String("purge");
    const QString mode = purge ? QStringLiteral("purge") : QStringLiteral("trash");

    const QString dir = store.dirFor(id);
    // A live tutorial takes precedence over a trashed one with the same id: the branch below is
    // entered only when no tutorial.json exists in the live folder.
    const bool live = TutorialStore::isValidId(id) && QFileInfo::exists(dir + QStringLiteral("/tutorial.json"));
    const QString trashed = trashDir(root) + QLatin1Char('/') + id;
    if (!live && inTrash(store, id)) {
        // Trashing something already in the trash succeeds without an event, since nothing
        // changed.
        if (!purge)
            return { ToolReply::success({ { QStringLiteral("tutorial_id"), id }, { QStringLiteral("mode"), mode },
                         { QStringLiteral("already_trashed"), true } }),
                {} };
        // The folder goes before its record. If the removal fails, the record is kept and the
        // trash list can still show its title.
        const fs::SafeRemoveResult removed = fs::removeTreeNoFollow(trashed, library);
        if (!removed.ok)
            return { failed(removeFailureText(removed)), {} };
        QFile::remove(trashMetaPath(store, id));
        return { ToolReply::success({ { QStringLiteral("tutorial_id"), id }, { QStringLiteral("mode"), mode },
                     { QStringLiteral("from_trash"), true }, { QStringLiteral("detached_works"), QJsonArray() },
                     { QStringLiteral("removed_links"), removed.removedLinks } }),
            { { QStringLiteral("tutorial_deleted"), deletedEvent(id, mode) } } };
    }

    LoadError error = LoadError::None;
    QString message;
    const std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    // Only NotFound ends the call. A tutorial whose tutorial.json is damaged can still be deleted,
    // just without finding its library works.
    if (!tutorial && error == LoadError::NotFound)
        return { loadFailure(error, message), {} };
    if (const fs::UnsafeComponent unsafe = unsafeIn(store, dir); !unsafe.isSafe())
        return { unsafeReply(unsafe, QStringLiteral("教程目录路径")), {} };
    const QString worksDir = detachedWorksDir(root);
    // The target folder matters only when there are works to move, so an unsafe one doesn't block
    // the delete of a tutorial without any.
    if (tutorial && listsLibraryWorks(*tutorial)) {
        if (const fs::UnsafeComponent unsafe = unsafeIn(store, worksDir); !unsafe.isSafe())
            return { unsafeReply(unsafe, QStringLiteral("成片目标目录（tutorial-works）路径")), {} };
    }
    // A purge tests the whole tree before detachWorks runs, so a refusal leaves the videos where
    // they were. Trashing renames the folder as a whole and doesn't need this walk.
    if (purge) {
        const fs::SafeRemoveResult check = fs::checkTreeNoFollow(dir, library);
        if (!check.ok)
            return { failed(removeFailureText(check)), {} };
    }

    QStringList warnings;
    QJsonArray detached;
    // Must come before the folder is moved or removed: the build paths are resolved against the
    // tutorial's live folder.
    if (tutorial)
        detached = detachWorks(call.relocate, store, *tutorial, &warnings);
    else
        warnings.append(QStringLiteral("tutorial.json 读不了（%1），没法找出已进作品库的成片").arg(message));
    QJsonObject reply { { QStringLiteral("tutorial_id"), id }, { QStringLiteral("mode"), mode },
        { QStringLiteral("detached_works"), detached } };

    if (purge) {
        const fs::SafeRemoveResult removed = fs::removeTreeNoFollow(dir, library);
        if (!removed.ok) {
            QString text = removeFailureText(removed);
            // The videos are not moved back after a failed removal, so the error tells where they
            // are now.
            if (!detached.isEmpty())
                text += QStringLiteral("（已进作品库的成片已先移到 %1）").arg(native(worksDir));
            return { failed(text), {} };
        }
        reply.insert(QStringLiteral("removed_links"), removed.removedLinks);
    } else {
        if (const fs::UnsafeComponent unsafe = unsafeIn(store, trashed); !unsafe.isSafe())
            return { unsafeReply(unsafe, QStringLiteral("回收站路径")), {} };
        QDir().mkpath(trashDir(root));
        // An older copy under the same id occupies the name the folder needs. It is renamed to the
        // id, an underscore and a 17-digit local timestamp down to milliseconds, and is kept, not
        // replaced.
        if (somethingAt(trashed)) {
            const QString newName
                = id + QLatin1Char('_') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
            const QString aside = trashDir(root) + QLatin1Char('/') + newName;
            if (!QDir().rename(trashed, aside))
                return { failed(QStringLiteral("回收站里已有同 id 的旧副本且改名失败，没有移动任何东西：%1")
                                    .arg(native(trashed))),
                    {} };
            // The record follows its folder. The new name is the one trashMetaPath builds for
            // `newName`, so the pair is found again under that id.
            if (QFileInfo::exists(trashMetaPath(store, id)))
                QFile::rename(trashMetaPath(store, id), aside + QStringLiteral(".json"));
            warnings.append(
                QStringLiteral("回收站里原有一份同 id 的旧副本，已改名保留为 %1（可用 tutorial_restore 还原）")
                    .arg(newName));
            reply.insert(QStringLiteral("kept_old_trash_copy"), newName);
        }
        // One rename moves the folder with everything in it. The record is written afterwards, so
        // a failed move leaves no record for a tutorial that is still live.
        if (!QDir().rename(dir, trashed))
            return { failed(QStringLiteral("移入回收站失败（可能有文件被占用）：%1").arg(native(dir))), {} };
        // The record only describes the trashed folder: without it the folder still restores.
        QString recordError;
        if (!services::tutorial::writeJsonAtomic(trashMetaPath(store, id),
                { { QStringLiteral("tutorial_id"), id },
                    { QStringLiteral("title"), tutorial ? tutorial->title : QString() },
                    { QStringLiteral("deleted_at"), services::tutorial::nowIso() },
                    { QStringLiteral("deleted_by"), call.clientName }, { QStringLiteral("detached_works"), detached } },
                &recordError))
            warnings.append(QStringLiteral("回收站记录没写成（%1），教程已移入回收站，仍可还原").arg(recordError));
        reply.insert(QStringLiteral("restore"), QStringLiteral("可用 tutorial_restore(tutorial_id=%1) 还原").arg(id));
    }
    // "warnings" appears only when there are any; their presence doesn't turn the reply into a
    // failure.
    if (!warnings.isEmpty())
        reply.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    if (!detached.isEmpty()) {
        reply.insert(QStringLiteral("works_note"),
            QStringLiteral("已合成的成片保留在作品库（移到 %1），只解除了与教程的关联；还原教程不会把它们移回")
                .arg(native(worksDir)));
    }
    return { ToolReply::success(reply), { { QStringLiteral("tutorial_deleted"), deletedEvent(id, mode) } } };
}

// The restore, in one job of the tutorial's order.
JobOutcome restoreTutorial(const TutorialStore& store, const QJsonObject& args)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    const QString dir = store.dirFor(id);
    // Restoring a tutorial that is already live succeeds with "already_active", so repeating the
    // call does no harm. Without a tutorial.json in the live folder the answer is notfound.
    if (!inTrash(store, id)) {
        if (TutorialStore::isValidId(id) && QFileInfo::exists(dir + QStringLiteral("/tutorial.json")))
            return { ToolReply::success(
                         { { QStringLiteral("tutorial_id"), id }, { QStringLiteral("already_active"), true } }),
                {} };
        return { notFound(QStringLiteral(
                     "回收站里没有 %1（可能已被彻底删除）。用 tutorial_list(include_trash=true) 看回收站")
                              .arg(id)),
            {} };
    }
    // Anything at the live path blocks the restore, even a folder without tutorial.json, because
    // the rename needs that name free.
    if (somethingAt(dir))
        return { busy(QStringLiteral("restore_conflict — 已有同 id 的教程目录 %1，没法还原").arg(native(dir))), {} };
    const QString trashed = trashDir(store.root()) + QLatin1Char('/') + id;
    // Both ends of the move are checked before the rename, which itself would go through linked
    // parent folders.
    if (const fs::UnsafeComponent unsafe = unsafeIn(store, trashed); !unsafe.isSafe())
        return { unsafeReply(unsafe, QStringLiteral("回收站路径")), {} };
    if (const fs::UnsafeComponent unsafe = unsafeIn(store, dir); !unsafe.isSafe())
        return { unsafeReply(unsafe, QStringLiteral("教程目录路径")), {} };
    if (!QDir().rename(trashed, dir))
        return { failed(QStringLiteral("还原失败（可能有文件被占用）")), {} };
    // Removed only after the folder is back, so a failed restore keeps the description of what is
    // still in the trash.
    QFile::remove(trashMetaPath(store, id));
    // Loaded from the live folder after the move, just for the title. If the file can't be read,
    // the restore still succeeds, with an empty title.
    const std::optional<Tutorial> restored = store.load(id);
    return { ToolReply::success({ { QStringLiteral("tutorial_id"), id },
                 { QStringLiteral("title"), restored ? restored->title : QString() },
                 { QStringLiteral("dir"), native(dir) } }),
        { { QStringLiteral("tutorial_restored"), QJsonObject { { QStringLiteral("tutorial_id"), id } } } } };
}

} // namespace

void tutorialDelete(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    // The permission is checked before the busy rules, so a client that may not purge is told that
    // at once instead of waiting for a running task first. Without a callback the default
    // capabilities decide.
    if (args.value(QLatin1String("mode")).toString(QStringLiteral("trash")) == QLatin1String("purge")) {
        const McpCapabilities caps = shared->deps.capabilities ? shared->deps.capabilities() : McpCapabilities();
        if (!caps.allows(Capability::Delete)) {
            return done(ToolReply::failure(ErrorCode::Denied,
                QStringLiteral("delete_not_allowed — 彻底删除（mode=purge）需要用户打开「%1」（出厂关闭）。"
                               "请把这个开关名转告用户，由用户决定；不要重试。不需要彻底删除时用 mode=trash（可还原）")
                    .arg(capabilitySwitchName(Capability::Delete))));
        }
    }
    // Read on the GUI thread, where the busy sets live, before the job is queued; the job itself
    // doesn't look at them again.
    const QString reason = busyReason(*shared, id);
    if (!reason.isEmpty())
        return done(busy(reason));
    // The library rows of detached works are re-pointed from the job (the database serves any
    // thread).
    answerInOrder(
        shared, id,
        [call = DeleteCall { shared->store(), shared->deps.relocateWork, context.clientName }, args] {
            return deleteTutorial(call, args);
        },
        std::move(done));
}

// Queued under the same key as a delete of this id. A restore sent right after a delete therefore
// runs when the delete has finished, and finds the folder in the trash.
void tutorialRestore(const SharedPtr& shared, const QJsonObject& args, ToolReplyFn done)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    answerInOrder(
        shared, id, [store = shared->store(), args] { return restoreTutorial(store, args); }, std::move(done));
}

} // namespace orvanta::mcp::tutorialtools
