/*
 * Moves the user's recording choices between the settings store, the RecordingPrefs struct and the
 * RecordingSpec a recording is started with. load() builds a complete value from the store,
 * saveField() writes the keys of one field back and then tells the subscribers, and toSpec() turns
 * the value into capture and encoder settings. Frame rate and countdown are normalised on reading
 * and on writing, so an odd number in the store is rounded before anyone uses it. File names for
 * new recordings are expanded here too, from a template in the same store.
 */
#include "recorder/RecordingPrefs.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"

#include <QObject>
#include <QPointer>

namespace orvanta::services {

namespace {

ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// The QPointer turns null when the context is destroyed, which is how a dead entry is recognised
// without an unsubscribe call.
struct Subscriber {
    QPointer<QObject> context;
    std::function<void()> callback;
};

// A function-local static is built on first use, so subscribing works whatever the order in which
// static objects are initialised.
QList<Subscriber>& subscribers()
{
    static QList<Subscriber> list;
    return list;
}

// Only two rates come out: 60 stays 60, and everything else, 59 and 0 included, becomes 30.
int normalisedFps(int fps)
{
    return fps == 60 ? 60 : 30;
}

// Snaps to 0, 3 or 5 seconds: 0 and negative values give 0, 1 to 4 give 3, and 5 or more gives 5.
int normalisedCountdown(int seconds)
{
    if (seconds <= 0)
        return 0;
    return seconds < 5 ? 3 : 5;
}

// load() compares the stored text with these same words, so a word changed here must be changed
// there as well.
QString audioText(const RecordingPrefs& p)
{
    if (p.recordMicrophone && p.recordSystemAudio)
        return QStringLiteral("Mixed");
    if (p.recordMicrophone)
        return QStringLiteral("Microphone");
    if (p.recordSystemAudio)
        return QStringLiteral("Loopback");
    return QStringLiteral("None");
}

}  // namespace

QString sourceKey(RecordingPrefs::Source source)
{
    switch (source) {
    case RecordingPrefs::Source::Region:
        return QStringLiteral("region");
    case RecordingPrefs::Source::Window:
        return QStringLiteral("window");
    default:
        return QStringLiteral("fullscreen");
    }
}

// Inverse of sourceKey(); a missing or unknown key reads as Fullscreen.
RecordingPrefs::Source sourceFromKey(const QString& key)
{
    if (key == QLatin1String("region"))
        return RecordingPrefs::Source::Region;
    if (key == QLatin1String("window"))
        return RecordingPrefs::Source::Window;
    return RecordingPrefs::Source::Fullscreen;
}

RecordingPrefs RecordingPrefs::load()
{
    using namespace prefkeys;
    const ConfigManager& c = config();
    RecordingPrefs p;
    p.source = sourceFromKey(c.value(kSource).toString());
    p.monitorIndex = c.value(kMonitorIndex, -1).toInt();
    const QString audio = c.value(kAudioSource).toString();
    // The microphone is on unless the text names a choice without it, so a missing or unknown
    // value gives microphone only, as in a default-constructed value. System audio needs an
    // explicit word.
    p.recordMicrophone = !(audio == QLatin1String("None") || audio == QLatin1String("Loopback"));
    p.recordSystemAudio = audio == QLatin1String("Loopback") || audio == QLatin1String("Mixed");
    // The fallbacks here and below repeat the member defaults of the struct; keep both in step, or
    // an empty store and a default-constructed value will disagree.
    p.fps = normalisedFps(c.value(kFps, 30).toInt());
    p.countdownSeconds = normalisedCountdown(c.value(kCountdownSeconds, 3).toInt());
    p.videoEncoder = c.value(kVideoEncoder, int(encode::defaultVideoEncoder())).toInt();
    p.containerFormat = c.value(kContainerFormat, QStringLiteral("mp4")).toString();
    p.showKeystrokes = c.value(kShowKeystrokes, false).toBool();
    p.showMouseClicks = c.value(kShowMouseClicks, false).toBool();
    p.showCameraPip = c.value(kShowCameraPip, false).toBool();
    p.cameraDeviceId = c.value(kCameraDeviceId).toString();
    p.keepNativeResolution = c.value(kKeepNativeResolutionKey, false).toBool();
    p.lastRegion = c.value(kLastRegion, QRect()).toRect();
    p.realtimeSubtitles = c.value(kRealtimeSubtitles, false).toBool();
    p.autoSummary = c.value(kAutoSummary, true).toBool();
    p.autoCut = c.value(kAutoCut, true).toBool();
    p.scriptAlignment = c.value(kScriptAlignment, false).toBool();
    p.scriptOutlinePath = c.value(kScriptOutlinePath).toString();
    return p;
}

void RecordingPrefs::save() const
{
    // Relies on the Field values running without a gap from Source to AutoCut. Each pass notifies
    // the subscribers, so one save() calls them many times. The keys written after the loop belong
    // to no Field and cause no notification.
    for (int f = int(Field::Source); f <= int(Field::AutoCut); ++f)
        saveField(Field(f), *this);
    ConfigManager& c = config();
    c.setValue(prefkeys::kContainerFormat, containerFormat);
    c.setValue(prefkeys::kCameraDeviceId, cameraDeviceId);
    c.setValue(prefkeys::kScriptAlignment, scriptAlignment);
    c.setValue(prefkeys::kScriptOutlinePath, scriptOutlinePath);
}

// Writes only the keys that belong to `field`, so the other members of `p` may be out of date
// without harming the store.
void RecordingPrefs::saveField(Field field, const RecordingPrefs& p)
{
    using namespace prefkeys;
    ConfigManager& c = config();
    switch (field) {
    case Field::Source:
        c.setValue(kSource, sourceKey(p.source));
        break;
    case Field::MonitorIndex:
        c.setValue(kMonitorIndex, p.monitorIndex);
        break;
    case Field::Audio:
        c.setValue(kAudioSource, audioText(p));
        break;
    case Field::Fps:
        c.setValue(kFps, normalisedFps(p.fps));
        break;
    case Field::Countdown:
        c.setValue(kCountdownSeconds, normalisedCountdown(p.countdownSeconds));
        break;
    case Field::VideoEncoder:
        c.setValue(kVideoEncoder, p.videoEncoder);
        break;
    case Field::CameraPip:
        c.setValue(kShowCameraPip, p.showCameraPip);
        break;
    case Field::Overlays:
        c.setValue(kShowKeystrokes, p.showKeystrokes);
        c.setValue(kShowMouseClicks, p.showMouseClicks);
        break;
    case Field::KeepNativeResolution:
        c.setValue(kKeepNativeResolutionKey, p.keepNativeResolution);
        break;
    case Field::LastRegion:
        // A default QRect is invalid; skipping it keeps the last usable region in the store.
        if (!p.lastRegion.isValid())
            return;  // nothing written, nobody notified
        c.setValue(kLastRegion, p.lastRegion);
        break;
    case Field::RealtimeSubtitles:
        c.setValue(kRealtimeSubtitles, p.realtimeSubtitles);
        break;
    case Field::AutoSummary:
        c.setValue(kAutoSummary, p.autoSummary);
        break;
    case Field::AutoCut:
        c.setValue(kAutoCut, p.autoCut);
        break;
    }
    notifyChanged();
}

void RecordingPrefs::update(Field field, const std::function<void(RecordingPrefs&)>& change)
{
    // Loaded afresh, so `change` works on what is stored now and not on a caller's older copy.
    // Only the keys of `field` are written: a change made to another member is dropped. An empty
    // `change` still writes and notifies.
    RecordingPrefs p = load();
    if (change)
        change(p);
    saveField(field, p);
}

void RecordingPrefs::subscribe(QObject* context, std::function<void()> callback)
{
    if (!context || !callback)
        return;
    // There is no check for duplicates: a context that subscribes twice is called twice.
    subscribers().append({QPointer<QObject>(context), std::move(callback)});
}

void RecordingPrefs::notifyChanged()
{
    QList<Subscriber>& list = subscribers();
    list.removeIf([](const Subscriber& s) { return s.context.isNull(); });
    // A callback may subscribe and so alter the list; the loop walks a copy, and the newcomer
    // first hears of the next change. The context is tested again for each entry because an
    // earlier callback may have destroyed it.
    const QList<Subscriber> copy = list;
    for (const Subscriber& s : copy) {
        if (!s.context.isNull() && s.callback)
            s.callback();
    }
}

RecordingSpec::AudioSource RecordingPrefs::audioSource() const
{
    using A = RecordingSpec::AudioSource;
    if (recordMicrophone && recordSystemAudio)
        return A::Mixed;
    if (recordMicrophone)
        return A::Microphone;
    return recordSystemAudio ? A::Loopback : A::None;
}

void RecordingPrefs::setAudioSource(RecordingSpec::AudioSource source)
{
    using A = RecordingSpec::AudioSource;
    // Inverse of audioSource(): Mixed sets both flags, None clears both.
    recordMicrophone = source == A::Microphone || source == A::Mixed;
    recordSystemAudio = source == A::Loopback || source == A::Mixed;
}

RecordingSpec RecordingPrefs::toSpec(const QList<platform::MonitorInfo>& monitors, const QString& outputPath) const
{
    RecordingSpec spec;
    spec.outputPath = outputPath;
    spec.screen.adapterIndex = -1;
    spec.screen.outputIndex = -1;
    spec.screen.monitorIndex = -1;
    // Only a full-screen recording names a monitor. If the stored one is no longer in the list,
    // all three indices stay -1, as they do for Region and Window.
    if (source == Source::Fullscreen) {
        for (const auto& m : monitors) {
            if (m.index == monitorIndex) {
                spec.screen.monitorIndex = m.index;
                spec.screen.adapterIndex = m.adapterIndex;
                spec.screen.outputIndex = m.outputIndex;
                break;
            }
        }
    }
    spec.screen.fps = normalisedFps(fps);
    spec.screen.captureCursor = true;
    spec.audioSource = audioSource();
    spec.audio.sampleRate = 48000;
    spec.audio.channels = 2;
    spec.audio.sampleFormat = 1;
    spec.videoEncoder = encode::VideoEncoder(videoEncoder);
    spec.maxOutputSize = keepNativeResolution ? QSize(-1, -1) : QSize(1920, 1080);
    spec.showCameraPip = showCameraPip;
    spec.showKeystrokes = showKeystrokes;
    return spec;
}

QString RecordingPrefs::nextFileName(const QDateTime& now) const
{
    const int seq = config().value(prefkeys::kFilenameSeq, 1).toInt();
    const QString templ = config().value(prefkeys::kFilenameTemplate).toString();
    return expandFileName(templ, seq, now, source);
}

// With seq 7 and a region, "{name}_{seq}_{type}" becomes "Orvanta_007_region.mp4"; a seq of 1234
// keeps its four digits.
QString RecordingPrefs::expandFileName(const QString& templ, int seq, const QDateTime& now, Source source)
{
    QString name = templ.isEmpty() ? QStringLiteral("Orvanta_{datetime}.mp4") : templ;
    const QString type = source == Source::Region ? QStringLiteral("region")
        : source == Source::Window                ? QStringLiteral("window")
                                                  : QStringLiteral("screen");
    // The closing brace is part of each pattern, so "{date}" does not match inside "{datetime}"
    // and the order of those replacements is free.
    name.replace(QLatin1String("{name}"), QLatin1String("Orvanta"))
        .replace(QLatin1String("{date}"), now.toString(QStringLiteral("yyyyMMdd")))
        .replace(QLatin1String("{time}"), now.toString(QStringLiteral("HHmmss")))
        .replace(QLatin1String("{datetime}"), now.toString(QStringLiteral("yyyyMMdd_HHmmss")))
        .replace(QLatin1String("{seq}"), QStringLiteral("%1").arg(seq, 3, 10, QLatin1Char('0')))
        .replace(QLatin1String("{type}"), type);
    // The name is joined to the recordings folder: it must not lead out of it.
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    // Runs until no pair of dots is left: "..." becomes "_.", which holds none.
    while (name.contains(QLatin1String("..")))
        name.replace(QLatin1String(".."), QLatin1String("_"));
    // The comparison ignores case, so "clip.MKV" stays as it is while "clip.mov" becomes
    // "clip.mov.mp4".
    if (name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive) || name.endsWith(QLatin1String(".mkv"), Qt::CaseInsensitive))
        return name;
    return name + QLatin1String(".mp4");
}

}  // namespace orvanta::services
