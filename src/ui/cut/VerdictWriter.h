#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>
#include <utility>

class QTimer;

namespace orvanta
{

// Stores the cut review's verdicts. A write the database does not take now (another program
// holds it: a backup, a sync tool; a full disk) is kept and tried again from a timer, after half
// a second and then less often, up to every ten seconds, until it is stored. While verdicts wait,
// later ones wait behind them in the order given, so the last verdict given for a decision is the
// one that stays. What waits is work the quit asks about (WaitingWrites). The GUI thread's
// connection gives up on a held database at once, so nothing here holds the window. GUI thread
// only.
class VerdictWriter : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Stored, // in the database now
        Waiting, // kept, tried again later
        Gone, // some of the decisions are no longer in the plan: nothing stored, nothing kept
    };
    struct Result {
        Outcome outcome = Outcome::Stored;
        QList<int> goneIds; // with Gone
    };

    explicit VerdictWriter(QObject* parent = nullptr);
    // One last try for what still waits; what the database still refuses is logged as lost.
    ~VerdictWriter() override;

    // Stores (decision id, accepted) pairs of one recording's plan, all or nothing.
    Result store(int recordingId, const QList<std::pair<int, bool>>& verdicts);
    // The verdict waiting to be stored for a decision, if any.
    std::optional<bool> waitingVerdict(int decisionId) const;
    int waitingCount() const { return int(m_waiting.size()); }
    // What waits, one entry per recording, in words for the quit question
    // ("「Demo」的剪辑审核（2 个剪辑点）").
    QStringList waitingWords() const;
    // Gives up what waits (the quit's 放弃), saying so in the log.
    void dropWaiting();
    // Drops what waits for a recording whose plan was written whole meanwhile (it carries them).
    void forgetRecording(int recordingId);
    // The first wait before a try again (tests).
    void setRetryMs(int ms);

signals:
    // Every waiting verdict is stored now, of these recordings.
    void waitingStored(const QList<int>& recordingIds);
    // Decisions of a recording left the plan before their waiting verdicts were stored; the
    // others are tried on.
    void waitingGone(int recordingId, const QList<int>& decisionIds);

private:
    struct Waiting {
        int recordingId = 0;
        int decisionId = 0;
        bool accepted = false;
    };
    void keep(int recordingId, const QList<std::pair<int, bool>>& verdicts);
    void tryAgain();

    QList<Waiting> m_waiting; // one per decision, in the order first given
    QHash<int, QString> m_titles; // recording id → its title inside a sentence
    QTimer* m_timer = nullptr;
    int m_firstRetryMs = 500;
};

} // namespace orvanta
