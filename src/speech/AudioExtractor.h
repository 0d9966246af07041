#pragma once

#include "speech/BatchAsrTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <future>

namespace orvanta::services::asr
{

// Turns the audio of a recording into a 16 kHz mono signed 16-bit WAV with a 44-byte header in
// a private temporary folder "orvanta-asr-XXXXXX/audio.wav", with a loudness envelope (RMS dB
// per 50 ms). The sound is read on picture time (PictureTimeAudio): sample n is picture time
// n / 16 000 s, so recognised times are times of the picture. Also cuts time ranges out of such a
// WAV and sweeps folders that earlier runs left. The temporary folders are made in this user's own
// owner-only folder (the cache folder's "asr-temp") unless a root is chosen, and carry the
// program's mark while in use.
//
// The object lives on the GUI thread; extraction runs on the global thread pool and shares only
// the atomic cancel flag and queued progress calls with it. Temporary folders are removed on the
// pool as well: an hour of audio is 115 MB.
class AudioExtractor : public QObject
{
    Q_OBJECT
public:
    struct Control {
        std::atomic_int* cancelFlag = nullptr;
        std::function<void(double)> progress;
        QString tempRoot; // empty: this user's private temporary folder (defaultTempRoot)
    };

    explicit AudioExtractor(QObject* parent = nullptr);
    ~AudioExtractor() override; // cancels and waits for a running extraction

    // Folder in which temporary folders are made; empty for this user's private one.
    QString tempRoot;

    // Starts an extraction on the pool (fs::runOnPool); false (and nothing happens) while one is
    // running. finished() follows exactly once per started extraction, unless the application
    // is going by then.
    bool extractAsync(const QString& videoPath);
    void cancel();
    bool isRunning() const;

    // The extraction itself, on any thread. Only a clean end of the input counts as success: a
    // read error (a truncated file) fails with a message, and so does sound that ends well before
    // the end the file states for it, judged on picture time (the silence of a late start or of a
    // gap counts).
    static AudioExtractResult extract(const QString& videoPath, const Control& control);
    static AudioExtractResult extract(const QString& videoPath);

    static QByteArray buildWavHeader(qint64 dataBytes);
    // Copies [startMs, endMs) of a WAV written by this class into a new WAV.
    static bool sliceWav(const QString& sourceWav, qint64 startMs, qint64 endMs, const QString& outPath,
                         QString* error);
    // The pool order of the file work in the temporary folder `folder` of an extraction: slices
    // cut into it and their removal, then the removal of the folder itself once the last copy of
    // its result has gone (on the pool too, whichever thread drops it).
    static QString tempFolderOrder(const QString& folder);
    // Queues on the thread pool the removal of the "orvanta-asr-*" folders under root (this
    // user's private temporary folder when empty) last modified more than maxAgeMs before this
    // call that carry the program's mark and are no longer in use; folders without the mark are
    // someone else's and stay. The sweep logs how many went.
    static void sweepStaleTempDirs(qint64 maxAgeMs, const QString& root = QString());
    // This user's private folder of recognition temporaries ("asr-temp" in the cache folder,
    // owner-only); empty while it does not exist or is not this user's own real folder.
    static QString defaultTempRoot();

signals:
    void progressChanged(double fraction);
    void finished(const orvanta::services::asr::AudioExtractResult& result);

private:
    std::atomic_int m_cancelFlag { 0 };
    // From extractAsync until its finished() has gone out.
    bool m_running = false;
    // Ready once the extraction under way has returned (or was dropped unrun).
    std::shared_future<void> m_done;
};

} // namespace orvanta::services::asr
