/*
 * Writes verdicts to the database in batches and holds refused ones in m_waiting, the list that
 * nearly every method here works on. store writes directly while that list is empty; a refusal
 * fills it through keep and starts the timer, whose timeouts run tryAgain until the batch is
 * stored or its decisions are gone. WaitingWrites gets callbacks in the constructor that word,
 * retry or drop the same list, so a retry can also come while the timer is still running.
 */
#include "ui/cut/VerdictWriter.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "database/CutDecision.h"
#include "database/Recording.h"
#include "ui/kit/WaitingWrites.h"

#include <QHash>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace orvanta
{

namespace
{

constexpr int kLongestRetryMs = 10000;

} // namespace

VerdictWriter::VerdictWriter(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    // Single shot, because tryAgain picks a new interval for each further wait.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &VerdictWriter::tryAgain);
    // What waits is asked about before the program quits.
    WaitingWrites::instance().add(this, { [this] { return waitingWords(); }, [this] { tryAgain(); }, [this] { dropWaiting(); } });
}

VerdictWriter::~VerdictWriter()
{
    // The registered callbacks capture this, so they are withdrawn before the object goes.
    WaitingWrites::forget(this);
    if (m_waiting.isEmpty())
        return;
    QList<std::pair<int, bool>> pairs;
    for (const Waiting& w : std::as_const(m_waiting))
        pairs.append({ w.decisionId, w.accepted });
    QList<int> gone;
    if (database::CutDecision::updateAcceptedBatch(pairs, &gone) == pairs.size())
        return;
    QStringList ids;
    for (const Waiting& w : std::as_const(m_waiting))
        ids.append(QString::number(w.decisionId));
    logError(QStringLiteral("VerdictWriter: 剪辑审核到最后也没能写入，已丢失 · 剪辑点 %1").arg(ids.join(QLatin1Char(','))));
}

VerdictWriter::Result VerdictWriter::store(int recordingId, const QList<std::pair<int, bool>>& verdicts)
{
    if (verdicts.isEmpty())
        return {};
    // Writing past the list would let an old verdict win: with decision 7 waiting as true, a false
    // stored now would be overwritten by the next retry. The pending retry takes the new pairs
    // along, so no timer is started here.
    if (!m_waiting.isEmpty()) {
        keep(recordingId, verdicts);
        WaitingWrites::instance().notifyChanged();
        return { Outcome::Waiting, {} };
    }
    QList<int> gone;
    if (database::CutDecision::updateAcceptedBatch(verdicts, &gone) == verdicts.size())
        return {};
    // A short count with ids in gone means decisions have left the plan; with gone empty the write
    // itself was refused, and only that case is kept for a retry.
    if (!gone.isEmpty())
        return { Outcome::Gone, gone };
    logWarning(QStringLiteral("VerdictWriter: 录制库暂不接受剪辑审核，稍后再试 · %1 个剪辑点").arg(verdicts.size()));
    keep(recordingId, verdicts);
    m_timer->start(m_firstRetryMs);
    WaitingWrites::instance().notifyChanged();
    return { Outcome::Waiting, {} };
}

QStringList VerdictWriter::waitingWords() const
{
    // QHash has no fixed order, so this list keeps the recordings in the order they first appear
    // in m_waiting.
    QList<int> recordings;
    QHash<int, int> counts;
    for (const Waiting& w : m_waiting) {
        if (!counts.contains(w.recordingId))
            recordings.append(w.recordingId);
        ++counts[w.recordingId];
    }
    QStringList words;
    for (const int id : std::as_const(recordings)) {
        words << tr("「%1」的剪辑审核（%2 个剪辑点）").arg(m_titles.value(id, tr("录制 %1").arg(id))).arg(counts.value(id));
    }
    return words;
}

void VerdictWriter::dropWaiting()
{
    if (m_waiting.isEmpty())
        return;
    // Worded before the clear, since the words are built from m_waiting.
    const QStringList dropped = waitingWords();
    m_waiting.clear();
    m_timer->stop();
    logWarning(QStringLiteral("VerdictWriter: 放弃了没写进录制库的剪辑审核 · %1").arg(dropped.join(QStringLiteral("、"))));
    WaitingWrites::instance().notifyChanged();
}

void VerdictWriter::keep(int recordingId, const QList<std::pair<int, bool>>& verdicts)
{
    // The title the quit question names it by, read once (a read is not held up by a writer).
    if (!m_titles.contains(recordingId)) {
        QString title;
        if (const std::optional<database::Recording> row = database::Recording::findById(recordingId))
            title = row->title.isEmpty() ? row->fileName : row->title;
        m_titles.insert(recordingId, title.isEmpty() ? tr("录制 %1").arg(recordingId) : isolatedText(plainPeerText(title, 40)));
    }
    for (const auto& [id, accepted] : verdicts) {
        // A repeated decision is changed in place, so each id occurs once in a retry batch and the
        // batch size can be compared with the stored count.
        const auto same = std::find_if(m_waiting.begin(), m_waiting.end(), [id = id](const Waiting& w) { return w.decisionId == id; });
        if (same != m_waiting.end())
            same->accepted = accepted;
        else
            m_waiting.append({ recordingId, id, accepted });
    }
}

std::optional<bool> VerdictWriter::waitingVerdict(int decisionId) const
{
    for (const Waiting& w : m_waiting) {
        if (w.decisionId == decisionId)
            return w.accepted;
    }
    return std::nullopt;
}

void VerdictWriter::forgetRecording(int recordingId)
{
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                        [recordingId](const Waiting& w) { return w.recordingId == recordingId; }),
        m_waiting.end());
    // With other recordings still waiting, the timer runs on.
    if (m_waiting.isEmpty())
        m_timer->stop();
    WaitingWrites::instance().notifyChanged();
}

void VerdictWriter::setRetryMs(int ms)
{
    // Zero is refused because doubling it stays zero, and retries would follow each other without
    // a pause.
    if (ms > 0)
        m_firstRetryMs = ms;
}

void VerdictWriter::tryAgain()
{
    while (!m_waiting.isEmpty()) {
        QList<std::pair<int, bool>> pairs;
        for (const Waiting& w : std::as_const(m_waiting))
            pairs.append({ w.decisionId, w.accepted });
        QList<int> gone;
        if (database::CutDecision::updateAcceptedBatch(pairs, &gone) == pairs.size()) {
            QList<int> recordings;
            for (const Waiting& w : std::as_const(m_waiting)) {
                if (!recordings.contains(w.recordingId))
                    recordings.append(w.recordingId);
            }
            // Emptied before the signal, so a slot that calls store writes directly instead of
            // queueing.
            m_waiting.clear();
            m_timer->stop();
            logInfo(QStringLiteral("VerdictWriter: 先前没写进去的剪辑审核已保存 · %1 个剪辑点").arg(pairs.size()));
            WaitingWrites::instance().notifyChanged();
            emit waitingStored(recordings);
            return;
        }
        if (gone.isEmpty())
            break;
        // The rest are tried at once, without the decisions that went.
        QHash<int, QList<int>> goneByRecording;
        // Grouped before the erase below, which removes the entries that tie a decision to its
        // recording.
        for (const Waiting& w : std::as_const(m_waiting)) {
            if (gone.contains(w.decisionId))
                goneByRecording[w.recordingId].append(w.decisionId);
        }
        m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                            [&gone](const Waiting& w) { return gone.contains(w.decisionId); }),
            m_waiting.end());
        for (auto it = goneByRecording.cbegin(); it != goneByRecording.cend(); ++it) {
            WaitingWrites::instance().notifyLost(tr("「%1」的 %2 个剪辑点的审核（剪辑点已不在方案里）")
                                                     .arg(m_titles.value(it.key(), tr("录制 %1").arg(it.key())))
                                                     .arg(it.value().size()));
            emit waitingGone(it.key(), it.value());
        }
    }
    // An early call through WaitingWrites leaves a running wait as it is.
    if (m_waiting.isEmpty() || m_timer->isActive())
        return;
    // Doubles the last wait: 500 ms is followed by 1000, 2000, 4000, 8000, then 10000 instead of
    // 16000.
    m_timer->start(std::min(kLongestRetryMs, std::max(m_firstRetryMs, m_timer->interval() * 2)));
}

} // namespace orvanta
