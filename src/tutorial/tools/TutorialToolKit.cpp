/*
 * Holds the checks, reply builders and path rules that the tutorial handlers share, and the step
 * that carries their file work to the pool and back. Most checks return an error text that is
 * empty on success, which the caller wraps in one of the reply builders. Paths taken from
 * arguments or from tutorial.json are tested here before a handler uses them. The busy rules read
 * the sets in Shared and so belong to the GUI thread, while the path, text and JSON helpers work
 * on their arguments alone and can be called from a job.
 */
#include "tutorial/tools/TutorialToolKit.h"

#include "mcp/server/McpEventBus.h"
#include "fs/SafeRemove.h"
#include "tutorial/TutorialOrder.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace orvanta::mcp::tutorialtools
{

namespace
{

// Gives the fewest digits that read back as the same double, so the limits appear as "0.2" and "3"
// in error texts.
QString shortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// "voice.%1 须在 %2–%3 之间" when the object's `key` is outside [low, high]; stores it otherwise.
QString readRatio(const QJsonObject& object, const QString& key, double low, double high, double& out)
{
    // An absent key is no error: `out` keeps the value it came with.
    if (!object.contains(key))
        return {};
    const QJsonValue value = object.value(key);
    // Anything but a JSON number becomes -1.0, which is below the lower limits used here (0.2 and
    // 0.1). A string such as "1.5" is therefore refused with the range text instead of being
    // converted.
    const double number = value.isDouble() ? value.toDouble() : -1.0;
    if (number < low || number > high)
        return QStringLiteral("voice.%1 须在 %2–%3 之间").arg(key, shortest(low), shortest(high));
    out = number;
    return {};
}

} // namespace

ToolReply invalid(const QString& text)
{
    return ToolReply::failure(ErrorCode::Invalid, text);
}

ToolReply notFound(const QString& text)
{
    return ToolReply::failure(ErrorCode::NotFound, text);
}

ToolReply failed(const QString& text)
{
    return ToolReply::failure(ErrorCode::Error, text);
}

ToolReply busy(const QString& text)
{
    return ToolReply::failure(ErrorCode::Busy, text);
}

ToolReply loadFailure(LoadError error, const QString& text)
{
    return ToolReply::failure(error == LoadError::NotFound ? ErrorCode::NotFound : ErrorCode::Error, text);
}

ToolReply unsafeReply(const fs::UnsafeComponent& unsafe, const QString& label)
{
    return failed(QStringLiteral("unsafe_path — %1：%2 %3，已拒绝，什么都没动")
                      .arg(label, QDir::toNativeSeparators(unsafe.path), unsafeReason(unsafe)));
}

QString unsafeReason(const fs::UnsafeComponent& unsafe)
{
    return unsafe.reason(QStringLiteral("作品库"));
}

// Works in two stages: the outer lambda runs `job` on the pool, and the closure it returns runs on
// the GUI thread, where the bus, `settle` and `done` are used. `shared` is read only before the
// job is queued; the lambdas keep just the bus pointer from it.
void answerInOrder(const SharedPtr& shared, const QString& key, std::function<JobOutcome()> job, ToolReplyFn done,
    std::function<void()> settle)
{
    McpEventBus* bus = shared->deps.bus;
    services::tutorial::runInTutorialOrder(bus, key,
        [bus, job = std::move(job), done = std::move(done), settle = std::move(settle)]() -> std::function<void()> {
            // The outcome sits behind a shared_ptr because std::function needs a copyable closure;
            // copies of the closure then share one outcome.
            auto outcome = std::make_shared<JobOutcome>(job());
            return [bus, outcome, done, settle] {
                // Events go out before the reply, so a client that has its answer does not get
                // this call's events afterwards.
                for (const auto& [type, detail] : std::as_const(outcome->events))
                    bus->publish(type, detail);
                // Runs ahead of `done`, so whatever `settle` releases is already free if the reply
                // triggers the next call at once.
                if (settle)
                    settle();
                done(outcome->reply);
            };
        });
}

// The first match wins: a tutorial that is both being voiced and composed reports tts_in_progress.
// A recording or compose callback that isn't set counts as free.
QString busyReason(const Shared& shared, const QString& tutorialId)
{
    if (shared.ttsActive.contains(tutorialId))
        return QStringLiteral("tts_in_progress — 这个教程正在配音，等 step_tts 返回");
    if (shared.assetActive.contains(tutorialId))
        return QStringLiteral("asset_in_progress — 这个教程正在加素材，等 tutorial_add_asset 返回");
    if (shared.deps.isTutorialRecording && shared.deps.isTutorialRecording(tutorialId))
        return QStringLiteral("step_recording_in_progress — 这个教程有步骤正在录，先 step_record_end");
    if (shared.deps.isComposeBusy && shared.deps.isComposeBusy(tutorialId))
        return QStringLiteral(
            "compose_in_progress — 这个教程正在合成，等 compose_done / compose_failed，或先 compose_cancel");
    return {};
}

QString libraryRootOf(const TutorialStore& store)
{
    return store.libraryRoot();
}

// The boundary is the library root and not the tutorials root, because callers also check the
// tutorial-works folder, which lies beside the tutorials root.
fs::UnsafeComponent unsafeIn(const TutorialStore& store, const QString& path)
{
    return fs::findUnsafeComponent(libraryRootOf(store), path);
}

bool safeTutorialFile(const QString& tutorialDir, const QString& relativePath, QString* absolutePath)
{
    QString relative = relativePath;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (relative.isEmpty() || !QDir::isRelativePath(relative) || tutorialDir.isEmpty())
        return false;
    const QString dir = QDir::cleanPath(tutorialDir);
    // cleanPath folds ".." textually before the prefix test. With dir "/L/t1", the path
    // "../t10/a.mp4" becomes "/L/t10/a.mp4", which starts with "/L/t1" but not with "/L/t1/"; the
    // trailing slash in the test is what refuses it.
    const QString joined = QDir::cleanPath(dir + QLatin1Char('/') + relative);
    if (!joined.startsWith(dir + QLatin1Char('/')))
        return false;
    // No link on the folders between the tutorial folder and the file, nor the file itself.
    const QString folder = QFileInfo(joined).absolutePath();
    // A file directly in the tutorial folder has no folders in between, so the component walk is
    // skipped for it; the resolved-path and link tests still apply.
    if ((folder != dir && !fs::firstUnsafeComponent(dir, folder).isEmpty())
        || !fs::isInsideResolved(dir, joined) || fs::isSymbolicLink(joined))
        return false;
    // isFile() follows links and would accept a link to a file, hence the separate isSymLink()
    // test.
    const QFileInfo info(joined);
    if (!info.isFile() || info.isSymLink())
        return false;
    if (absolutePath)
        *absolutePath = joined;
    return true;
}

int narrationLength(const QString& text)
{
    const QString trimmed = text.trimmed();
    int count = 0;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        // A surrogate pair is two QChars but one code point, so its second half is skipped. A
        // letter followed by an emoji has size 3 and counts as 2; an unpaired surrogate counts as
        // 1.
        if (trimmed.at(i).isHighSurrogate() && i + 1 < trimmed.size() && trimmed.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString narrationTooLong(const QString& label, const QString& narration)
{
    const int length = narrationLength(narration);
    // The limit itself is allowed: 1000 code points pass, 1001 are refused.
    if (length <= kMaxNarration)
        return {};
    return QStringLiteral("narration_too_long — %1 的口播 %2 字，超过单步上限 %3 字；请拆成多步或精简")
        .arg(label)
        .arg(length)
        .arg(kMaxNarration);
}

QString fieldTooLong(const QString& label, const QString& text)
{
    const int length = narrationLength(text);
    if (length <= kMaxFieldText)
        return {};
    // The error code uses the last dotted part of the label, the sentence all of it: "step.title"
    // gives "title_too_long — step.title ...". A label without a dot is used whole in both places.
    return QStringLiteral("%1_too_long — %2 有 %3 字，超过上限 %4 字，什么都没写；请精简")
        .arg(label.section(QLatin1Char('.'), -1), label)
        .arg(length)
        .arg(kMaxFieldText);
}

// Changes only the fields the object names and leaves the others as they were. Fields are written
// as they are read: with speed 1.2 and pitch 5, speed is already stored when pitch is refused. A
// caller that gets a text back must not save `voice`.
QString readVoice(const QJsonValue& value, VoiceSettings& voice)
{
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isObject())
        return QStringLiteral("voice 必须是对象 {voice_id?, speed?, pitch?}");
    const QJsonObject object = value.toObject();
    if (object.contains(QLatin1String("voice_id")))
        voice.voiceId = object.value(QLatin1String("voice_id")).toString().trimmed();
    QString error = readRatio(object, QStringLiteral("speed"), 0.2, 3.0, voice.speed);
    if (error.isEmpty())
        error = readRatio(object, QStringLiteral("pitch"), 0.1, 3.0, voice.pitch);
    return error;
}

QJsonArray needsOf(StepStatus status)
{
    // There is no default case, so compilers can warn when a status is added without an answer
    // here. Recorded leaves the switch and yields an empty list.
    switch (status) {
    case StepStatus::NeedsVoice:
        return { QStringLiteral("tts"), QStringLiteral("record") };
    case StepStatus::Voiced:
    case StepStatus::Recording:
    case StepStatus::NeedsRetake:
        return { QStringLiteral("record") };
    case StepStatus::Recorded:
        break;
    }
    return {};
}

QJsonObject stepJson(const TutorialStore& store, const Tutorial& tutorial, const TutorialStep& step)
{
    using services::tutorial::stepStatusKey;
    using services::tutorial::stepStatusLabel;
    // Stays null for a step without narration audio, so the "voice" key is present either way. The
    // stored path is relative to the tutorial folder and is made absolute for the reply.
    QJsonValue voice = QJsonValue::Null;
    if (step.voice) {
        voice = QJsonObject {
            { QStringLiteral("path"),
                QDir::toNativeSeparators(store.dirFor(tutorial.id) + QLatin1Char('/') + step.voice->path) },
            { QStringLiteral("duration_ms"), step.voice->durationMs },
            { QStringLiteral("chars"), step.voice->chars },
        };
    }
    return {
        { QStringLiteral("id"), step.id },
        { QStringLiteral("title"), step.title },
        { QStringLiteral("narration"), step.narration },
        { QStringLiteral("action_hint"), step.actionHint },
        { QStringLiteral("assets"), QJsonArray::fromStringList(step.assets) },
        { QStringLiteral("expected_view"), step.expectedView },
        { QStringLiteral("status"), stepStatusKey(step.status) },
        { QStringLiteral("status_label"), stepStatusLabel(step.status) },
        { QStringLiteral("needs"), needsOf(step.status) },
        { QStringLiteral("takes"), step.takes },
        { QStringLiteral("voice"), voice },
    };
}

// `ok` must not be null. An empty array is valid and gives an empty list with ok true, so callers
// have to look at `ok` and not at the size of the result.
QStringList stringArray(const QJsonValue& value, bool* ok)
{
    *ok = value.isArray();
    QStringList out;
    if (!*ok)
        return out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        // One element of another type rejects the whole array; no partial list is returned.
        if (!element.isString()) {
            *ok = false;
            return {};
        }
        out.append(element.toString());
    }
    return out;
}

QString normalizeAssetRefs(const QString& tutorialDir, QStringList& refs)
{
    static const QString prefix = QStringLiteral("assets/");
    const QString assetsDir = tutorialDir.isEmpty() ? QString() : tutorialDir + QStringLiteral("/assets");
    // canonicalFilePath() is empty when the folder doesn't exist, which makes every reference
    // below fail. An empty list of references still succeeds.
    const QString canonical = assetsDir.isEmpty() ? QString() : QFileInfo(assetsDir).canonicalFilePath();
    QStringList out;
    for (const QString& ref : std::as_const(refs)) {
        QString s = ref.trimmed();
        s.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString rest = s.startsWith(prefix) ? s.mid(prefix.size()) : QString();
        // Only a plain name directly under assets/ is accepted: "assets/logo.png" passes,
        // "assets/a/logo.png" and "logo.png" don't. sources.json lies in the same folder but can't
        // be referenced as an asset.
        bool accepted = !canonical.isEmpty() && !rest.isEmpty() && !rest.contains(QLatin1Char('/'))
            && rest != QLatin1String("sources.json");
        if (accepted) {
            const QFileInfo file(assetsDir + QLatin1Char('/') + rest);
            // Comparing the parent of the resolved file with the resolved assets folder refuses a
            // link whose target lies elsewhere.
            accepted = file.isFile() && QFileInfo(file.canonicalFilePath()).absolutePath() == canonical;
        }
        if (!accepted) {
            return QStringLiteral("asset_not_found — assets 只能引用本教程 assets/ 下已存在的文件（形如 "
                                  "\"assets/logo.png\"），「%1」不是。先用 tutorial_add_asset（可带 step）把素材加进来")
                .arg(ref);
        }
        const QString normal = prefix + rest;
        // Duplicates are dropped after normalising, so "assets\logo.png" and "assets/logo.png" end
        // as one entry, at the position of the first.
        if (!out.contains(normal))
            out.append(normal);
    }
    // Assigned after all references have passed, which keeps the caller's list unchanged on an
    // error.
    refs = out;
    return {};
}

QString trashDir(const QString& root)
{
    return root + QStringLiteral("/.trash");
}

QString detachedWorksDir(const QString& root)
{
    // cleanPath removes a trailing slash, without which absolutePath() would return the root
    // itself. "/L/tutorials" and "/L/tutorials/" both give "/L/tutorial-works", outside the folder
    // that a delete moves or removes.
    return QFileInfo(QDir::cleanPath(root)).absolutePath() + QStringLiteral("/tutorial-works");
}

bool inTrash(const TutorialStore& store, const QString& id)
{
    // The id is validated before it becomes part of a path. A .json record without its folder does
    // not count as a trashed tutorial.
    return TutorialStore::isValidId(id) && QFileInfo(trashDir(store.root()) + QLatin1Char('/') + id).isDir();
}

QString trashMetaPath(const TutorialStore& store, const QString& id)
{
    // The record lies beside the trashed folder, not in it. Renaming or removing the folder leaves
    // it behind, so restore, purge and the set-aside of an old copy each handle it separately.
    return trashDir(store.root()) + QLatin1Char('/') + id + QStringLiteral(".json");
}

} // namespace orvanta::mcp::tutorialtools
