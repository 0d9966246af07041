#pragma once

#include "cut/CutTypes.h"
#include "cut/RetakeDetector.h"
#include "cut/TranscriptCutDetectors.h"
#include "database/CutDecision.h"
#include "speech/SilenceDetector.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace orvanta::services::cut
{

// What to run after a recording: a plan at all, and with which automatic sources.
struct PostRecordingDecision {
    bool runPlan = false;
    bool useSilence = false;
    bool useSubtitleRules = false;
};

// Turns one recording into an automatic cut plan: alternating keep and cut spans over 0 to its
// duration, stored as the recording's cut_decisions rows (which the export reads back as keep
// segments). Sources: the subtitle rules and word detector over the transcript, the user's cut
// marks, the optional retake detector (a cloud language model) and the silence detector over
// the audio. The joined cuts are refined against word timings and the loudness envelope,
// merged and laid out.
//
// GUI thread only. One plan at a time per service; the outcome comes by signal.
class CutPlanService : public QObject
{
    Q_OBJECT
public:
    explicit CutPlanService(QObject* parent = nullptr);
    ~CutPlanService() override;

    // Options of the next plan; callers copy the "cut/" settings in before each run.
    SilenceDetector::Options silenceOptions;
    SubtitleCutDetector::Options subtitleOptions;
    bool silenceEnabled = true;
    bool subtitleRulesEnabled = true; // the subtitle rules, the word detector and the retake detector

    bool isBusy() const { return m_busy; }

    // Starts one plan and returns at once. A plan for a duration of 0 or less is refused with
    // failed() and leaves the stored decisions alone.
    void generatePlan(int recordingId, const QString& videoPath, qint64 durationMs, const QList<SubtitleLine>& lines);
    // Installs the optional retake detector and takes ownership (null removes it). Refused while
    // a plan runs (the new detector is then deleted later).
    void setRetakeDetector(RetakeDetector* detector);
    RetakeDetector* retakeDetector() const { return m_retakeDetector; }

    static PostRecordingDecision decidePostRecording(
        bool autoCut, bool hasManualCutMarks, bool silenceEnabled, bool subtitleRulesEnabled);
    static bool hasManualCutMarks(int recordingId);
    // The recording's subtitle rows as lines (edited text preferred), with their word timings.
    static QList<SubtitleLine> subtitleLinesForRecording(int recordingId);
    // "手动标记：按文字删除", the reason of cuts made by deleting transcript text.
    static QString textCutReason();
    // The cut-mark spans as manual raw cuts of confidence 1.0.
    static QList<RawCut> manualCuts(const QList<qint64>& pressOffsetsMs, const QList<SubtitleLine>& lines);

    // Decision list layout (CutPlanLayout.cpp).
    // Sorted by start; a cut starting at most gapMs after the current end joins it.
    static QList<RawCut> mergeCuts(QList<RawCut> cuts, qint64 gapMs);
    // Keep and cut items over [0, durationMs]; suggestions only where no firm cut lies.
    static QList<database::CutDecision::Item> buildEdl(const QList<RawCut>& cuts, qint64 durationMs);
    // Splices the user's cut [startMs, endMs) into a list; `items` unchanged when it is empty.
    static QList<database::CutDecision::Item> insertUserCut(
        const QList<database::CutDecision::Item>& items, qint64 startMs, qint64 endMs, qint64 durationMs);

signals:
    void started(int recordingId);
    // segmentCount: the rows written (0 when the database write failed).
    void planReady(int recordingId, int segmentCount);
    void failed(int recordingId, const QString& error);

private:
    void settleOne();
    void finishWith(QList<RawCut> cuts, const QList<double>& envelope);

    SilenceDetector* m_silenceDetector = nullptr;
    bool m_busy = false;
    int m_recordingId = 0;
    QString m_videoPath;
    qint64 m_durationMs = 0;
    QList<RawCut> m_textCuts;
    QList<RawCut> m_silenceCuts;
    QList<RawCut> m_retakeCuts;
    QList<double> m_envelope;
    QList<RawCut> m_markCuts;
    QList<WordSpan> m_words;
    QPointer<RetakeDetector> m_retakeDetector;
    int m_pending = 0;
};

} // namespace orvanta::services::cut
