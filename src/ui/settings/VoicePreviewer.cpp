/*
 * Turns one sentence into audible speech: credentials are fetched, the text is synthesized, the
 * WAV is written to a private file and a media player plays it. preview() starts the chain,
 * synthesize() goes on once the credentials have been read, and the client's callback finishes it.
 * Success and failure both go to the caller through `done`, if one was given. Previews share one
 * file name and one player, so a new one displaces the one before.
 */
#include "ui/settings/VoicePreviewer.h"
#include "fs/AtomicFile.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "speech/TtsCredentialCache.h"
#include "speech/TtsCredentialStore.h"
#include "speech/VolcTtsClient.h"

#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {

namespace {

    const char kPreviewFileName[] = "orvanta-voice-preview.wav";

    // A real folder (not a link), ours, that nobody else may enter.
    bool isPrivateFolder(const QString& path)
    {
        // lstat() looks at the entry itself, so a link to a folder reports as a link and fails the
        // S_ISDIR test below.
        struct stat info {};
        if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return false;
        // The mask 077 covers the group and other permission bits: mode 0700 leaves 0 and passes,
        // 0750 leaves 050 and is refused.
        return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    }

    // The runtime folder is taken only as it is found; the cache folder may first be created and
    // tightened here.
    QString privateFolder()
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
            return QDir::cleanPath(runtime);
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (cache.isEmpty() || !QDir().mkpath(cache))
            return QString();
        struct stat info {};
        const QByteArray native = QFile::encodeName(cache);
        // Type and owner are checked before the chmod(), which follows links and would change the
        // folder a link points to.
        if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            return QString();
        if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
            return QString();
        return isPrivateFolder(cache) ? QDir::cleanPath(cache) : QString();
    }

} // namespace

bool writePrivateFile(const QString& path, const QByteArray& bytes)
{
    // A link at the name is replaced by our own file, owner-only from its first byte.
    fs::AtomicWriteOptions options;
    options.mode = 0600;
    return fs::writeFileAtomic(path, bytes, nullptr, options);
}

VoicePreviewer::VoicePreviewer(QObject* parent)
    : QObject(parent)
    , m_client(new services::tts::VolcTtsClient(this))
{
}

VoicePreviewer::~VoicePreviewer() = default;

QString VoicePreviewer::previewFilePath()
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kPreviewFileName);
}

void VoicePreviewer::preview(const VoicePreviewRequest& request, Done done)
{
    // The credentials are opened on the keyring's worker; a keyring that does not answer in
    // time counts as no credentials.
    services::tts::TtsCredentialCache::instance().fetch(
        this, [this, request, done](const services::tts::TtsCredentialRead& read) { synthesize(request, read, done); });
}

void VoicePreviewer::synthesize(const VoicePreviewRequest& request, const services::tts::TtsCredentialRead& read, Done done)
{
    using namespace services::tts;
    // Kept apart from empty credentials, so that the user reads "keyring unreadable" and not
    // "nothing configured".
    if (read.state == services::security::SecretState::Failed) {
        if (done)
            done(false, tr("读不到本机凭据库：%1").arg(read.error));
        return;
    }
    const VolcCredentials& credentials = read.credentials;
    if (credentials.appId.isEmpty() || credentials.accessToken.isEmpty()) {
        if (done)
            done(false, tr("没有可用的火山凭据"));
        return;
    }
    VolcTtsParams params;
    // An empty voice in the request stands for the voice ID that came with the credentials.
    params.voice = request.voice.isEmpty() ? credentials.voiceId : request.voice;
    params.speed = request.speed;
    params.pitch = request.pitch;

    // Lets the callback notice that the previewer has been destroyed; it then touches neither the
    // player nor `done`.
    QPointer<VoicePreviewer> self(this);
    m_client->synthesize(credentials, request.text, params, [self, done](const TtsResult& result) {
        if (!self)
            return;
        if (!result.ok) {
            logWarning(QStringLiteral("VoicePreview: 试听失败 · kind=%1 http=%2 code=%3 · %4 次请求 · %5")
                           .arg(int(result.kind))
                           .arg(result.httpStatus)
                           .arg(result.serviceCode)
                           .arg(result.requests)
                           .arg(boundedPeerText(result.message, 200)));
            if (done)
                done(false, result.message);
            return;
        }
        // The player comes with the first preview: made with the window, it would hold the
        // start-up until the playback back-end has loaded.
        if (!self->m_player) {
            self->m_player = new QMediaPlayer(self);
            self->m_audio = new QAudioOutput(self);
            self->m_player->setAudioOutput(self->m_audio);
        }
        // The previous preview lets go of the file before it is replaced.
        self->m_player->stop();
        // The path is the same for each preview, so clearing the source also makes the setSource()
        // below a real change.
        self->m_player->setSource(QUrl());
        const QString path = previewFilePath();
        if (path.isEmpty() || !writePrivateFile(path, result.wav)) {
            if (done)
                done(false, tr("写临时音频失败"));
            return;
        }
        self->m_player->setSource(QUrl::fromLocalFile(path));
        self->m_player->play();
        logInfo(QStringLiteral("VoicePreview: 试听合成 %1 字 · %2 ms · %3 次请求")
                .arg(result.chars)
                .arg(result.durationMs)
                .arg(result.requests));
        // The duration is shown in seconds with one decimal: 4260 ms reads 4.3.
        if (done)
            done(true, tr("播放中 · %1 字 · %2 秒（已计费）").arg(result.chars).arg(double(result.durationMs) / 1000.0, 0, 'f', 1));
    });
}

} // namespace orvanta
