#pragma once

#include "ui/settings/SettingsView.h"

#include <QObject>

#include <functional>

class QAudioOutput;
class QMediaPlayer;

namespace orvanta {

namespace services::tts {
    class VolcTtsClient;
    struct TtsCredentialRead;
}

// Speaks one sentence for the voice page: gets the synthesis credentials from the keyring's
// worker (TtsCredentialCache), asks its own
// synthesis client, writes the WAV into the private preview file and plays it. Each successful
// preview replaces the file and whatever was still playing. GUI thread only.
class VoicePreviewer : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool ok, const QString& line)>;

    explicit VoicePreviewer(QObject* parent = nullptr);
    ~VoicePreviewer() override;

    // Returns at once; `done` runs later on the GUI thread, never after the previewer is gone.
    void preview(const VoicePreviewRequest& request, Done done);

    // "orvanta-voice-preview.wav" in a folder only this user can enter: $XDG_RUNTIME_DIR when it
    // is such a folder, else the cache location made 0700. Empty when neither can be had.
    static QString previewFilePath();

    services::tts::VolcTtsClient* client() const { return m_client; }
    // Null until the first preview plays.
    QMediaPlayer* player() const { return m_player; }

private:
    void synthesize(const VoicePreviewRequest& request, const services::tts::TtsCredentialRead& read, Done done);

    services::tts::VolcTtsClient* m_client = nullptr;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audio = nullptr;
};

// Writes `bytes` to `path` whole (a temporary file renamed over it), mode 0600; a link at
// `path` is replaced, never followed. False when the file could not be written completely.
bool writePrivateFile(const QString& path, const QByteArray& bytes);

} // namespace orvanta
