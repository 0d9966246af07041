#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace orvanta::platform {

enum class AudioCaptureMode : int {
    Microphone = 0,  // a capture source
    Loopback = 1,    // what the speakers play (the monitor of the default sink)
};

struct AudioCaptureSpec {
    QString deviceId;  // empty = the default device of the mode
    AudioCaptureMode mode = AudioCaptureMode::Microphone;  // overwritten by start()
    int sampleRate = 48000;  // Hz that consumers assume
    int channels = 2;        // channel count that consumers assume
    int sampleFormat = 0;    // 1 = 32-bit float samples, anything else = 16-bit signed
};

struct AudioDeviceInfo {
    QString id;
    QString name;  // friendly name, or the id when none can be read
    AudioCaptureMode mode = AudioCaptureMode::Microphone;
    bool isDefault = false;
};

// Audio capturer (microphone or system sound). Lives on the thread that created it (the GUI
// thread); start() and stop() are called there and every signal is emitted there, pcmReady in
// capture order. enumerateDevices() runs on the calling thread.
//
// Success shows as started and then pcmReady blocks; a failure as errorOccurred followed by
// stopped. A device that changes or goes while capturing is no failure: see sourceChanged. stop() makes the capturer idle at once and emits the blocks captured up to the stop
// before it returns; stopped comes with them or later from the event loop.
class IAudioCapture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~IAudioCapture() override = default;

    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    virtual QList<AudioDeviceInfo> enumerateDevices(AudioCaptureMode mode) const = 0;
    // Does nothing while capturing.
    virtual void start(const AudioCaptureSpec& spec) = 0;
    // Ends capture, waiting at most 3000 ms for the worker thread (a source may hand over its
    // sound up to 2 s after capturing it).
    virtual void stop() = 0;
    virtual bool isCapturing() const = 0;
    // The rate, channel count and sample format of the pcmReady blocks of the current run,
    // known from started on. Empty means the blocks follow the AudioCaptureSpec given to start(); a
    // capturer that delivers another layout says so here so that consumers can convert.
    virtual std::optional<AudioCaptureSpec> deliveredFormat() const { return std::nullopt; }

signals:
    // startedAtUs (steady clock, µs) is the origin of every ptsUs.
    void started(qint64 startedAtUs);
    // Interleaved PCM, frameCount frames, stamped in µs since startedAtUs. The byte layout is
    // the one the capturer delivers; bytes per frame = pcm.size() / frameCount.
    void pcmReady(const QByteArray& pcm, int frameCount, qint64 ptsUs);
    // The worker thread has ended.
    void stopped();
    void errorOccurred(QString msg, int code);
    // The capture goes on across a change of what it records: the default device it follows
    // became another, or its device went and silence stands in for it until it is back. `note`
    // says which, in the user's words.
    void sourceChanged(const QString& note);
};

}  // namespace orvanta::platform

Q_DECLARE_METATYPE(orvanta::platform::AudioCaptureMode)
Q_DECLARE_METATYPE(orvanta::platform::AudioCaptureSpec)
Q_DECLARE_METATYPE(orvanta::platform::AudioDeviceInfo)
