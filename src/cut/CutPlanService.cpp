/*
 * Builds the cut plan of one recording by gathering raw cuts from several sources and storing the
 * refined, laid-out result. generatePlan runs the mark and text detectors on the spot and starts
 * the retake and silence detectors, whose answers come by signal. The counter m_pending holds one
 * share for the call itself and one per started detector; settleOne takes a share off, and the
 * last one leads to finishWith, which refines, lays out, stores and announces the plan. The
 * members describe a single run, so m_busy refuses a second one until finishWith resets it.
 */
#include "cut/CutPlanService.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "cut/CutRefiner.h"
#include "cut/RetakeDetector.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "speech/AsrTypes.h"

namespace orvanta::services::cut
{

using database::CutDecision;
using database::RecordingMark;

namespace
{

constexpr int kLoggedErrorMax = 300;

RawCut fromHit(const SubtitleCut& hit)
{
    return { hit.startMs, hit.endMs, hit.reason, hit.confidence, false, false };
}

} // namespace

CutPlanService::CutPlanService(QObject* parent)
    : QObject(parent)
    , m_silenceDetector(new SilenceDetector(this))
{
    // Registered so that both types can also travel through queued signal connections.
    qRegisterMetaType<RawCut>();
    qRegisterMetaType<QList<RawCut>>();
}

CutPlanService::~CutPlanService() = default;

void CutPlanService::generatePlan(
    int recordingId, const QString& videoPath, qint64 durationMs, const QList<SubtitleLine>& lines)
{
    // The refusal carries the id of the rejected call; the running plan and its members stay as
    // they are.
    if (m_busy) {
        emit failed(recordingId, QStringLiteral("剪辑计划生成中,请稍候"));
        return;
    }
    if (durationMs <= 0) {
        // A plan over nothing would only delete the recording's reviewed decisions.
        logWarning(QStringLiteral("CutPlanService: 时长无效 (%1 ms),保留原有剪辑计划 · id=%2")
                       .arg(durationMs)
                       .arg(recordingId));
        emit failed(recordingId, QStringLiteral("录制时长无效,无法生成剪辑计划"));
        return;
    }
    m_recordingId = recordingId;
    m_videoPath = videoPath;
    m_durationMs = durationMs;
    m_busy = true;
    // Copied into a member because finishWith may run after this call has returned, when the
    // caller's lines may be gone.
    m_words = CutRefiner::flattenWords(lines);
    emit started(recordingId);

    const QList<qint64> marks = RecordingMark::offsetsByKind(recordingId, RecordingMark::Cut);
    // Worked out whatever the two enable switches say, so the user's marks reach the plan even
    // with the automatic sources off.
    m_markCuts = manualCuts(marks, lines);
    if (!marks.isEmpty())
        logInfo(QStringLiteral("CutPlanService: 手动剪除标记 %1 次 → %2 段 · id=%3")
                    .arg(marks.size())
                    .arg(m_markCuts.size())
                    .arg(recordingId));

    m_textCuts.clear();
    m_silenceCuts.clear();
    m_retakeCuts.clear();
    m_envelope.clear();
    if (subtitleRulesEnabled) {
        for (const SubtitleCut& hit : SubtitleCutDetector::detect(lines, subtitleOptions))
            m_textCuts.append(fromHit(hit));
        for (const SubtitleCut& hit : WordCutDetector::detect(lines))
            m_textCuts.append(fromHit(hit));
    }

    // Handlers of an earlier plan never fire again.
    disconnect(m_silenceDetector, nullptr, this, nullptr);
    if (m_retakeDetector)
        disconnect(m_retakeDetector, nullptr, this, nullptr);
    // Without this share, a detector that answers inside its own start call would bring the
    // counter to zero before the next source is started. With both detectors on the count reaches
    // 3; an immediate retake answer gives 1, then silence raises it to 2, and the last line of
    // this method leaves 1 for the silence answer.
    m_pending = 1; // this call's own share, settled last

    if (subtitleRulesEnabled && m_retakeDetector && !lines.isEmpty()) {
        m_pending = 2;
        connect(m_retakeDetector, &RetakeDetector::ready, this, [this](const QList<RawCut>& cuts) {
            m_retakeCuts = cuts;
            settleOne();
        });
        // A failure settles its share too, or the plan would stay busy for good; m_retakeCuts is
        // then empty and the other sources still count.
        connect(m_retakeDetector, &RetakeDetector::failed, this, [this](const QString& error) {
            logWarning(QStringLiteral("CutPlanService: 重说检测失败 · ") + boundedPeerText(error, kLoggedErrorMax));
            settleOne();
        });
        m_retakeDetector->detect(lines);
    }

    if (silenceEnabled) {
        ++m_pending;
        m_silenceDetector->options = silenceOptions;
        connect(
            m_silenceDetector, &SilenceDetector::silenceReady, this, [this](int, const QList<SilenceRegion>& regions) {
                for (const SilenceRegion& region : regions)
                    m_silenceCuts.append({ region.startMs, region.endMs,
                        region.isLong ? QStringLiteral("pause") : QStringLiteral("silence"), 1.0, false, false });
                // Must be fetched before settleOne, which may finish the plan and hand the
                // envelope to the refiner.
                m_envelope = m_silenceDetector->lastEnvelope();
                settleOne();
            });
        // Here the envelope stays empty, so the refiner places cut edges at the middle of a gap
        // instead of its quietest window.
        connect(m_silenceDetector, &SilenceDetector::silenceFailed, this, [this](int, const QString& error) {
            logWarning(QStringLiteral("CutPlanService: 静音检测失败,仅用字幕 cut · ") + error);
            settleOne();
        });
        m_silenceDetector->detectAsync(recordingId, videoPath);
    } else {
        logInfo(QStringLiteral("CutPlanService: 静音检测已禁用,仅使用字幕规则"));
    }
    // With no detector waiting, this finishes the plan, and planReady is emitted before
    // generatePlan returns.
    settleOne();
}

void CutPlanService::settleOne()
{
    if (--m_pending > 0)
        return;
    finishWith(m_textCuts + m_silenceCuts + m_retakeCuts, m_envelope);
}

void CutPlanService::finishWith(QList<RawCut> cuts, const QList<double>& envelope)
{
    cuts += m_markCuts;
    CutRefiner::Options options;
    // The refiner judges the envelope by the same threshold and window length as the silence
    // detector. Both are read from silenceOptions again here, so that field should stay unchanged
    // while a plan runs.
    options.thresholdDb = silenceOptions.thresholdDb;
    options.windowMs = silenceOptions.windowMs;
    const QList<RawCut> refined = CutRefiner::refine(cuts, m_words, envelope, options);
    const QList<CutDecision::Item> items = buildEdl(refined, m_durationMs);
    const int recordingId = m_recordingId;
    // A failed write gives 0 rows and still ends in planReady, not in failed.
    const int stored = CutDecision::replaceForRecording(recordingId, items);
    logInfo(QStringLiteral("CutPlanService: EDL 落库 %1 段 (cut 源 %2 → 精修后 %3 · 逐字 %4 · 包络 %5) · id=%6")
                .arg(stored)
                .arg(cuts.size())
                .arg(refined.size())
                .arg(m_words.size())
                .arg(envelope.size())
                .arg(recordingId));

    // The run is reset before planReady is emitted, so a slot of that signal can start the next
    // plan at once. That is also why the id was copied to a local.
    m_busy = false;
    m_recordingId = 0;
    m_textCuts.clear();
    m_silenceCuts.clear();
    m_retakeCuts.clear();
    // The envelope parameter refers to this very member when settleOne is the caller, so it must
    // not be read after this point.
    m_envelope.clear();
    m_markCuts.clear();
    m_words.clear();
    emit planReady(recordingId, stored);
}

void CutPlanService::setRetakeDetector(RetakeDetector* detector)
{
    // Installing the current detector again would otherwise schedule it for deletion while it
    // stays in use.
    if (detector == m_retakeDetector)
        return;
    // Swapping during a run could delete the detector whose answer m_pending still waits for, and
    // the plan would not finish.
    if (m_busy) {
        logWarning(QStringLiteral("CutPlanService: 生成中,忽略重说检测器替换"));
        if (detector)
            detector->deleteLater();
        return;
    }
    if (m_retakeDetector)
        m_retakeDetector->deleteLater();
    m_retakeDetector = detector;
    if (detector)
        detector->setParent(this);
}

PostRecordingDecision CutPlanService::decidePostRecording(
    bool autoCut, bool hasManualCutMarks, bool silenceEnabled, bool subtitleRulesEnabled)
{
    // Manual marks alone run a plan without automatic sources: autoCut false with marks present
    // gives true, false, false, even when both source settings are on.
    return { autoCut || hasManualCutMarks, autoCut && silenceEnabled, autoCut && subtitleRulesEnabled };
}

bool CutPlanService::hasManualCutMarks(int recordingId)
{
    return !RecordingMark::offsetsByKind(recordingId, RecordingMark::Cut).isEmpty();
}

QList<SubtitleLine> CutPlanService::subtitleLinesForRecording(int recordingId)
{
    QList<SubtitleLine> lines;
    for (const database::Subtitle& row : database::Subtitle::findByRecording(recordingId)) {
        SubtitleLine line;
        line.startMs = row.startMs;
        line.endMs = row.endMs;
        // The words below keep the recogniser's text, so after an edit they can differ from this
        // line's text.
        line.text = row.polishedText.isEmpty() ? row.rawText : row.polishedText;
        for (const asr::AsrWord& word : asr::decodeAsrWords(row.wordsJson))
            line.words.append({ word.startMs, word.endMs, word.text, word.punctuation });
        lines.append(line);
    }
    return lines;
}

QString CutPlanService::textCutReason()
{
    return ManualCutDetector::reasonPrefix() + QStringLiteral("按文字删除");
}

QList<RawCut> CutPlanService::manualCuts(const QList<qint64>& pressOffsetsMs, const QList<SubtitleLine>& lines)
{
    QList<RawCut> cuts;
    // Being manual, these spans are fitted to word edges by the refiner and not split like a
    // silence.
    for (const ManualCut& span : ManualCutDetector::detect(pressOffsetsMs, lines))
        cuts.append({ span.startMs, span.endMs, span.reason, 1.0, true, false });
    return cuts;
}

} // namespace orvanta::services::cut
