#pragma once

#include "recorder/RecordingTypes.h"

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

class QObject;

namespace orvanta::services {

namespace prefkeys {
inline const QString kSource = QStringLiteral("recording/lastSource");
inline const QString kMonitorIndex = QStringLiteral("recording/lastMonitorIndex");
inline const QString kAudioSource = QStringLiteral("recording/lastAudioSource");
inline const QString kFps = QStringLiteral("recording/fps");
inline const QString kCountdownSeconds = QStringLiteral("recording/countdownSeconds");
inline const QString kVideoEncoder = QStringLiteral("recording/videoEncoder");
inline const QString kContainerFormat = QStringLiteral("recording/containerFormat");
inline const QString kShowKeystrokes = QStringLiteral("recording/showKeystrokes");
inline const QString kShowMouseClicks = QStringLiteral("recording/showMouseClicks");
inline const QString kShowCameraPip = QStringLiteral("recording/showCameraPip");
inline const QString kCameraDeviceId = QStringLiteral("recording/cameraDeviceId");
inline const QString kLastRegion = QStringLiteral("recording/lastRegion");
inline const QString kRealtimeSubtitles = QStringLiteral("recording/ai/realtimeSubtitles");
inline const QString kAutoSummary = QStringLiteral("recording/ai/autoSummary");
inline const QString kAutoCut = QStringLiteral("recording/ai/autoCut");
inline const QString kScriptAlignment = QStringLiteral("recording/ai/scriptAlignment");
inline const QString kScriptOutlinePath = QStringLiteral("recording/ai/scriptOutlinePath");
inline const QString kFilenameSeq = QStringLiteral("recording/filenameSeq");
inline const QString kFilenameTemplate = QStringLiteral("recording/filenameTemplate");
}  // namespace prefkeys

inline const QString kKeepNativeResolutionKey = QStringLiteral("recording/keepNativeResolution");

// The user's recording choices, kept in the "recording" group of config.ini.
// GUI thread only (the subscriber list and the settings store have no lock).
struct RecordingPrefs {
    enum class Source : int { Fullscreen = 0, Region = 1, Window = 2 };
    enum class Field : int {
        Source = 0,
        MonitorIndex = 1,
        Audio = 2,
        Fps = 3,
        Countdown = 4,
        VideoEncoder = 5,
        CameraPip = 6,
        Overlays = 7,
        KeepNativeResolution = 8,
        LastRegion = 9,
        RealtimeSubtitles = 10,
        AutoSummary = 11,
        AutoCut = 12,
    };

    Source source = Source::Fullscreen;
    int monitorIndex = -1;
    bool recordMicrophone = true;
    bool recordSystemAudio = false;
    int fps = 30;
    int countdownSeconds = 3;
    int videoEncoder = int(encode::defaultVideoEncoder());
    QString containerFormat = QStringLiteral("mp4");
    bool showKeystrokes = false;
    bool showMouseClicks = false;
    bool showCameraPip = false;
    QString cameraDeviceId;
    bool keepNativeResolution = false;
    QRect lastRegion;
    bool realtimeSubtitles = false;
    bool autoSummary = true;
    bool autoCut = true;
    bool scriptAlignment = false;
    QString scriptOutlinePath;

    static RecordingPrefs load();
    void save() const;
    static void saveField(Field field, const RecordingPrefs& prefs);
    static void update(Field field, const std::function<void(RecordingPrefs&)>& change);
    // The entry lives as long as `context`; callbacks run synchronously on the GUI thread.
    static void subscribe(QObject* context, std::function<void()> callback);
    static void notifyChanged();

    RecordingSpec::AudioSource audioSource() const;
    void setAudioSource(RecordingSpec::AudioSource source);
    RecordingSpec toSpec(const QList<platform::MonitorInfo>& monitors, const QString& outputPath) const;
    // The template of "recording/filenameTemplate" expanded; the sequence is not advanced.
    QString nextFileName(const QDateTime& now) const;
    // Placeholders {name} {date} {time} {datetime} {seq} {type}. The result is a plain file name:
    // path separators and ".." become "_"; only ".mp4" and ".mkv" endings are kept, any other
    // gets ".mp4" appended.
    static QString expandFileName(const QString& templ, int seq, const QDateTime& now, Source source);
};

QString sourceKey(RecordingPrefs::Source source);
RecordingPrefs::Source sourceFromKey(const QString& key);

}  // namespace orvanta::services
