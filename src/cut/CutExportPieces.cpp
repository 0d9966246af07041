// The pictures of an export's copied pieces, copied on the thread pool before the runs; each
// piece read back and compared with its plan, and a run that wrote less than its plan.
#include "cut/CutExportShared.h"

#include "cut/FrameTime.h"
#include "cut/PieceCopier.h"

#include "fs/PoolJob.h"

#include <algorithm>

namespace orvanta::services::cutexport
{

// The copied pieces' pictures, one piece after another on the thread pool; then the runs.
void CutExportService::copyPicturesThenStart()
{
    // A receiver of started may have cancelled: no run has begun whose end would tell it.
    if (m_cancelRequested) {
        finishCancelled();
        return;
    }
    QList<std::pair<int, QString>> pieces; // segment, file
    for (const PlanStep& step : std::as_const(m_plan.steps)) {
        if (!step.picturesFile.isEmpty())
            pieces.append({ step.segmentIndex, m_workDir + QLatin1Char('/') + step.picturesFile });
    }
    if (pieces.isEmpty()) {
        startPlan();
        return;
    }
    struct Outcome {
        int piece = -1; // the first that failed; -1: all copied
        PieceCopy copy;
    };
    m_copyCancelled = std::make_shared<std::atomic<bool>>(false);
    const auto copied = [this, run = m_run](const Outcome& outcome) {
        if (run != m_run || !m_busy)
            return;
        if (m_cancelRequested) {
            finishCancelled();
            return;
        }
        if (outcome.piece < 0) {
            startPlan();
            return;
        }
        const QString label = QStringLiteral("第 %1/%2 段").arg(outcome.piece + 1).arg(m_plan.segments.size());
        if (!outcome.copy.error.isEmpty()) {
            failWith(QStringLiteral("%1的画面复制失败：%2，未生成成片").arg(label, outcome.copy.error));
            return;
        }
        failWith(QStringLiteral("%1只读出 %2 帧，应为 %3 帧：原片在这里读不出完整的数据（文件可能被截断或已损坏），未生成成片")
                     .arg(label)
                     .arg(outcome.copy.written)
                     .arg(m_plan.segments.at(outcome.piece).frames));
    };
    fs::runOnPool(
        this,
        [pieces, path = m_request.sourcePath, source = m_source, segments = m_plan.segments,
            cancelled = m_copyCancelled] {
            for (const auto& [index, file] : pieces) {
                const PieceCopy copy
                    = PieceCopier::copyPictures(path, source, segments.at(index), file, cancelled.get());
                if (!copy.ok)
                    return Outcome { index, copy };
            }
            return Outcome {};
        },
        copied);
}

void CutExportService::checkPiece(int index)
{
    ++m_checking;
    const QString piece = m_workDir + QLatin1Char('/') + m_plan.steps.at(index).args.last();
    const auto checked = [this, index, run = m_run](const QList<qint64>& pictures) {
        if (run != m_run || !m_busy)
            return;
        --m_checking;
        if (m_cancelRequested) {
            if (m_running.empty() && m_checking == 0)
                finishCancelled();
            return;
        }
        onPieceChecked(index, pictures);
    };
    fs::runOnPool(this, [piece] { return MediaProbe::pictureTimesUs(piece); }, checked);
}

// A piece holds the planned pictures at their times, or fails the export: a piece never passes
// with other pictures than the kept ones.
void CutExportService::onPieceChecked(int index, const QList<qint64>& pictures)
{
    const PlanStep& step = m_plan.steps.at(index);
    // Each picture at its own time, the first one included, so that a piece shifted or resampled
    // by a picture fails; within what the piece's container rounds (Matroska: a millisecond).
    const FrameRate rate(m_source.frameRateNum, m_source.frameRateDen);
    const qint64 tolerance = std::min(std::max<qint64>(rate.frameUs() / 4, 1500), pictureMarginUs(m_source) - 1);
    bool same = pictures.size() == step.picturesUs.size();
    for (qsizetype i = 0; same && i < pictures.size(); ++i)
        same = qAbs(pictures.at(i) - step.picturesUs.at(i)) <= tolerance;
    if (same) {
        stepDone(index);
        return;
    }
    // What was found: the count, or, when that is right, the first picture at another time.
    QString found;
    if (pictures.size() != step.picturesUs.size()) {
        found = QStringLiteral("应为 %1 帧，实为 %2 帧").arg(step.picturesUs.size()).arg(pictures.size());
    } else {
        qsizetype i = 0;
        while (qAbs(pictures.at(i) - step.picturesUs.at(i)) <= tolerance)
            ++i;
        found = QStringLiteral("%1 帧都在，但第 %2 帧在本段 %3 秒处，应在 %4 秒处")
                    .arg(pictures.size())
                    .arg(i + 1)
                    .arg(QString::number(double(pictures.at(i)) / 1e6, 'f', 3),
                        QString::number(double(step.picturesUs.at(i)) / 1e6, 'f', 3));
    }
    const QString label = QStringLiteral("第 %1/%2 段").arg(step.segmentIndex + 1).arg(step.segmentCount);
    if (step.picturesFile.isEmpty()) {
        failWith(QStringLiteral("%1写出的画面与计划不符（%2），未生成成片").arg(label, found));
        return;
    }
    failWith(
        QStringLiteral("%1写出的画面与计划不符（%2），关键帧无损模式无法精确剪出这一段，未生成成片；请改用智能重编码")
            .arg(label, found));
}

// A run that ended well but wrote less than planned read less than the source's index promised:
// the source is cut short or damaged, and the export must not pass for done. A copied piece's
// pictures were counted as they were copied.
QString CutExportService::shortfallOf(const PlanStep& step, const ProgressState& progress) const
{
    if (step.kind != PlanStep::Segment || (!step.picturesFile.isEmpty() && !step.picturesUs.isEmpty()))
        return QString();
    const QString label = QStringLiteral("第 %1/%2 段").arg(step.segmentIndex + 1).arg(step.segmentCount);
    const QString tail = QStringLiteral("：原片在这里读不出完整的数据（文件可能被截断或已损坏），未生成成片");
    if (step.frames >= 0) {
        if (progress.frames >= step.frames)
            return QString();
        return QStringLiteral("%1只写出 %2 帧，应为 %3 帧%4")
            .arg(label)
            .arg(std::max<qint64>(progress.frames, 0))
            .arg(step.frames)
            .arg(tail);
    }
    if (progress.outTimeUs >= step.durationUs - shortfallToleranceUs())
        return QString();
    return QStringLiteral("%1只写出 %2，应为 %3%4")
        .arg(label, secondsText(std::max<qint64>(progress.outTimeUs, 0)), secondsText(step.durationUs), tail);
}

QString writtenPicturesFault(const QString& path, qint64 plannedPictures)
{
    const MediaProbe::ShownPictures shown = MediaProbe::shownPictures(path);
    if (shown.count < 0)
        return QStringLiteral("ffmpeg 产出的成片读不出来");
    if (shown.count != plannedPictures) {
        return QStringLiteral("拼接后的成片播放时有 %1 帧画面，应为 %2 帧，未生成成片")
            .arg(shown.count)
            .arg(plannedPictures);
    }
    if (!shown.firstDecodes)
        return QStringLiteral("拼接后的成片第一帧画面解不出来，播放时看不到画面，未生成成片");
    return QString();
}

// What a copied piece or the joined file may lack at its end: its last frames' own durations
// and the container's rounding, never a second.
qint64 CutExportService::shortfallToleranceUs() const
{
    const FrameRate rate(m_source.frameRateNum, m_source.frameRateDen);
    return 3 * (rate.isValid() ? rate.frameUs() : 40000) + 100000;
}

} // namespace orvanta::services::cutexport
