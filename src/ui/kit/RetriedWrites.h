#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;

namespace orvanta
{

// Writes the user asked for that the database did not take at once (another program held it: a
// backup, a sync tool; a full disk). Each is kept under a key, one per key (a later write for the
// same key replaces the one waiting: the last wish stands), and tried again from a timer, after
// half a second and then less often, up to every ten seconds, in the order given, until it is
// stored or has nothing left to do. What waits is work asked about at quit (WaitingWrites). The
// GUI thread's connection gives up on a held database at once, so nothing here holds the window.
// GUI thread only.
class RetriedWrites : public QObject
{
    Q_OBJECT
public:
    enum class Result {
        Stored, // in the database now
        Refused, // the database is held by another program: kept, tried again later
        Gone, // nothing left to do (the row went meanwhile): not kept
        Failed, // the database refused it for a reason a wait does not mend: not kept
    };
    struct Write {
        QString key;
        // What waits, for the quit question and the log ("把「Demo」移到回收站").
        QString words;
        std::function<Result()> attempt;
        // Run when the write is stored, or has nothing left to do, on a later try (not when
        // submit() gives that outcome at once: the caller tells it then).
        std::function<void()> onStored;
        std::function<void()> onGone;
        std::function<void()> onFailed;
    };

    explicit RetriedWrites(QObject* parent = nullptr);
    ~RetriedWrites() override;

    // Tries `write` at once (with what waits before it, which go first); Stored, Gone or Failed as
    // it came out, Refused when it is kept to be tried again.
    Result submit(Write write);
    bool isWaiting(const QString& key) const;
    int waitingCount() const { return int(m_waiting.size()); }
    QStringList waitingWords() const;
    // Tries everything that waits now, in order, stopping at the first the database refuses.
    void tryNow();
    // Gives everything up; returns what was given up, in words.
    QStringList dropAll();
    // The first wait before a try again (tests).
    void setRetryMs(int ms);

signals:
    // A write that waited is stored now / has nothing left to do / was refused for good.
    void stored(const QString& key);
    void gone(const QString& key);
    void failed(const QString& key);

private:
    struct Done {
        Write write;
        Result result;
    };
    // Tries the first waiting write: one the library took, or that has nothing left to do, leaves
    // the queue and comes back with its outcome; a refused one stays first (and gives null).
    std::optional<Done> tryFirst();
    void finished(const Write& write, Result result);
    void scheduleRetry();

    QList<Write> m_waiting;
    QTimer* m_timer = nullptr;
    int m_firstRetryMs = 500;
    int m_nextRetryMs = 500;
};

} // namespace orvanta
