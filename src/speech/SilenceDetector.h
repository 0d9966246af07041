#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace orvanta::services::cut
{

// One silent stretch of a recording's audio, in ms of picture time (from the first picture shown).
struct SilenceRegion {
    qint64 startMs = 0;
    qint64 endMs = 0; // exclusive
    bool isLong = false; // at least longPauseMs long
};

// Loudness envelopes of recordings and the silent stretches in them. Used by batch recognition
// (to cut long audio at pauses) and by the cut planner (silences, long pauses, quiet cut edges).
//
// An envelope is one level in dB per window: value i covers i × windowMs to (i + 1) × windowMs of
// picture time; values lie in [-100, 0] and -100 stands for digital silence (as the time before a
// late sound and its gaps are).
//
// The static functions are pure and reentrant. The object lives on the GUI thread; decoding runs
// on the pool (fs::runOnPool).
class SilenceDetector : public QObject
{
    Q_OBJECT
public:
    struct Options {
        double thresholdDb = -45.0; // a window strictly below this level is silent
        qint64 minSilenceMs = 800;
        qint64 longPauseMs = 5000;
        int windowMs = 50;
    };

    explicit SilenceDetector(QObject* parent = nullptr);

    // Settings of the next detectAsync; each call takes a copy.
    Options options;

    // Envelope of the request that finished last (empty when it failed); replaced before its
    // signal goes out.
    const QList<double>& lastEnvelope() const { return m_lastEnvelope; }

    // RMS amplitude (full scale 1.0) to dB, floored at -100.
    static double amplitudeToDb(double rms);
    // Runs of windows below options.thresholdDb lasting at least options.minSilenceMs, in time
    // order. windowMs is the envelope's window; options.windowMs is not used here.
    static QList<SilenceRegion> detectSilenceRegions(const QList<double>& envelopeDb, int windowMs, const Options& options);
    // Decodes the audio of a media file into an envelope (mono mix, at the stream's own rate),
    // read on picture time through PictureTimeAudio. Blocking. On failure returns an empty list
    // and the reason in *error; on success *error is a null string. A read error in the middle
    // of the file ends decoding with what was decoded.
    static QList<double> decodeEnvelope(const QString& path, int windowMs, QString* error = nullptr);

    // Decodes and detects on a worker thread; exactly one of silenceReady or silenceFailed
    // follows, carrying recordingId (none once the application is going).
    void detectAsync(int recordingId, const QString& path);

signals:
    void silenceReady(int recordingId, const QList<orvanta::services::cut::SilenceRegion>& regions);
    void silenceFailed(int recordingId, const QString& error);

private:
    QList<double> m_lastEnvelope;
};

} // namespace orvanta::services::cut

Q_DECLARE_METATYPE(orvanta::services::cut::SilenceRegion)
