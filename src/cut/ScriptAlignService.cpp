/*
 * Takes a recording from outline text to stored findings, in steps that mostly wait for something
 * else. alignRecording() finds the outline, reading it from a file if need be; alignWithOutline()
 * adds the subtitles and fetches the key; startProvider() sends the request, and the provider's
 * signals lead to the database write. m_busy and m_currentRecordingId are set together before each
 * wait and cleared together after it, which keeps a second task out. The started signal comes only
 * once the key is at hand, so earlier refusals emit failed alone.
 */
#include "cut/ScriptAlignService.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/Singleton.h"
#include "cut/ScriptAlignProvider.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "fs/UserFileLater.h"
#include "speech/SecretCache.h"

#include <QStringList>

namespace orvanta::services::align
{

using database::AlignmentFinding;

namespace
{

constexpr qint64 kMaxOutlineBytes = 1024 * 1024; // far beyond what a prompt carries
constexpr int kShownPathMax = 512; // of the outline's path in a refusal

} // namespace

ScriptAlignService::ScriptAlignService(QObject* parent)
    : QObject(parent)
{
}

ScriptAlignService::~ScriptAlignService()
{
    // The provider is created without a parent, so the service has to delete it. Its network
    // manager is its child and goes with it.
    delete m_provider;
}

void ScriptAlignService::alignRecording(int recordingId, const QString& outlineText)
{
    // The refusal carries the id of the new request; the running task and its id stay untouched.
    if (m_busy) {
        emit failed(recordingId, QStringLiteral("脚本对齐任务进行中,请稍候"));
        return;
    }
    if (!outlineText.trimmed().isEmpty()) {
        alignWithOutline(recordingId, outlineText);
        return;
    }
    const std::optional<database::Recording> recording = database::Recording::findById(recordingId);
    if (!recording || recording->scriptPath.isEmpty()) {
        // The empty outline is passed on so that alignWithOutline() reports the missing outline in
        // one place.
        alignWithOutline(recordingId, QString());
        return;
    }
    // The outline file is the user's (up to 1 MiB): read on the pool, a FIFO, a device or a
    // folder refused without waiting on it. The service counts as busy meanwhile.
    m_busy = true;
    m_currentRecordingId = recordingId;
    const QString path = recording->scriptPath;
    fs::readUserFileLater(this, path, kMaxOutlineBytes, [this, recordingId, path](fs::UserFileRead read) {
        // Cleared before anything else because the failure paths below simply return, and
        // alignWithOutline() sets both fields again when it has to wait for the key.
        m_busy = false;
        m_currentRecordingId = 0;
        // An outline is set: a refusal names it and why it was not read, never "no outline".
        if (!read.ok()) {
            const QString reason
                = read.status == fs::UserFileRead::Status::TooLarge ? QStringLiteral("超过 1 MiB") : read.why();
            logWarning(QStringLiteral("ScriptAlignService: 打开大纲失败 · ") + peerTextForLog(path) + QStringLiteral("（")
                + reason + QStringLiteral("）"));
            emit failed(recordingId,
                QStringLiteral("讲稿大纲读不了：%1（%2）").arg(plainPeerText(path, kShownPathMax), read.why()));
            return;
        }
        const QString outline = QString::fromUtf8(read.bytes);
        // alignWithOutline() would refuse a blank text too, but with the message that no outline
        // is configured; this one names the file that turned out empty.
        if (outline.trimmed().isEmpty()) {
            emit failed(recordingId, QStringLiteral("讲稿大纲是空的：%1").arg(plainPeerText(path, kShownPathMax)));
            return;
        }
        alignWithOutline(recordingId, outline);
    });
}

void ScriptAlignService::alignWithOutline(int recordingId, const QString& outline)
{
    if (outline.trimmed().isEmpty()) {
        emit failed(recordingId, QStringLiteral("未配置讲稿大纲,请先上传 .md 大纲文件"));
        return;
    }
    const QString subtitles = loadSubtitleText(recordingId);
    if (subtitles.isEmpty()) {
        emit failed(recordingId, QStringLiteral("该录制无字幕,无法对齐"));
        return;
    }
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    // Tested before the key is fetched and before m_busy is set, so the return leaves no state to
    // undo.
    if (config.value(QStringLiteral("privacy/localOnlyMode"), false).toBool()) {
        logInfo(QStringLiteral("ScriptAlignService: 本地优先模式,不发送到云端 · id=%1").arg(recordingId));
        emit failed(recordingId, QStringLiteral("本地优先模式已开启,脚本对齐不会发送到云端"));
        return;
    }
    // The key comes from the keyring's worker (a key it could not read counts as missing); the
    // service counts as busy meanwhile.
    m_busy = true;
    m_currentRecordingId = recordingId;
    security::SecretCache::instance().fetch(
        QStringLiteral("dashscope/api_key"), this,
        [this, recordingId, outline, subtitles](const security::SecretEntry& entry) {
            // No provider exists yet at this point, so clearing the two fields is enough to end
            // the task.
            if (!entry.present()) {
                m_busy = false;
                m_currentRecordingId = 0;
                emit failed(recordingId, QStringLiteral("脚本对齐需 DashScope API Key,请在设置中配置"));
                return;
            }
            startProvider(recordingId, entry.value, outline, subtitles);
        });
}

// Expects m_busy and m_currentRecordingId to be set already, as they are when the key arrives. The
// busy state then lasts until finishTask().
void ScriptAlignService::startProvider(int recordingId, const QString& apiKey, const QString& outline,
                                       const QString& subtitles)
{
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    emit started(recordingId);

    auto* provider = new ScriptAlignProvider;
    provider->apiKey = apiKey;
    const QString model = config.value(QStringLiteral("align/llmModel")).toString();
    // An empty setting leaves the provider's own default model in place.
    if (!model.isEmpty())
        provider->model = model;
    if (m_provider)
        m_provider->deleteLater();
    m_provider = provider;
    // Connected, and m_provider set, before align() runs: align() can emit failed during the call,
    // and onProviderFailed() then has to release this very provider.
    connect(provider, &ScriptAlignProvider::finished, this, &ScriptAlignService::onProviderFinished);
    connect(provider, &ScriptAlignProvider::failed, this, &ScriptAlignService::onProviderFailed);
    provider->align(outline, subtitles);
}

QString ScriptAlignService::loadSubtitleText(int recordingId) const
{
    QStringList lines;
    for (const database::Subtitle& row : database::Subtitle::findByRecording(recordingId)) {
        // Rows "大家好", " " and "今天讲" become "大家好\n今天讲". When no text is left the result is empty,
        // which alignWithOutline() reports as no subtitles.
        const QString text = (row.polishedText.isEmpty() ? row.rawText : row.polishedText).trimmed();
        if (!text.isEmpty())
            lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

void ScriptAlignService::onProviderFinished(const QList<AlignmentFinding::Item>& items)
{
    // Copied first because finishTask() resets the member to 0, while the signals below still need
    // the id.
    const int recordingId = m_currentRecordingId;
    const int stored = AlignmentFinding::replaceForRecording(recordingId, items);
    logInfo(QStringLiteral("ScriptAlignService: 对齐落库 %1 项 · id=%2").arg(stored).arg(recordingId));
    // The task ends before the result is announced, so a slot called directly by finished or
    // failed can start the next alignment without being refused as busy.
    finishTask();
    // A short write was rolled back: the earlier findings stand, and an empty result would
    // read as a clean alignment.
    if (stored < items.size()) {
        emit failed(recordingId, QStringLiteral("对齐结果写录制库失败"));
        return;
    }
    // An empty list with 0 rows stored passes the test above, since 0 is not less than 0, and
    // finishes with a count of 0.
    emit finished(recordingId, stored);
}

void ScriptAlignService::onProviderFailed(const QString& message)
{
    const int recordingId = m_currentRecordingId;
    finishTask();
    emit failed(recordingId, message);
}

void ScriptAlignService::finishTask()
{
    m_busy = false;
    // This runs inside a signal of the provider, whose code is still on the call stack;
    // deleteLater() waits for the event loop, where a plain delete would destroy the sender in
    // mid-call.
    if (m_provider)
        m_provider->deleteLater();
    m_provider = nullptr;
    m_currentRecordingId = 0;
}

} // namespace orvanta::services::align
