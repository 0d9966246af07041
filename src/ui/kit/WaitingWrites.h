#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace orvanta
{

// Everything the user did that the database does not hold yet, asked about before the program
// quits: writes the database did not take (another program held it: a backup, a sync tool) that
// wait to be tried again, and edits a page holds that were never written (an open title editor,
// a subtitle table with changes). Each holder adds one source for as long as it lives; the quit
// asks them all, has them store now or drops what they hold. One per process, a child of the
// application. GUI thread only.
class WaitingWrites : public QObject
{
    Q_OBJECT
public:
    struct Source {
        // What waits, one entry per kind and work, in words for a question
        // ("「Demo」的剪辑审核（2 个剪辑点）"); empty when nothing waits.
        std::function<QStringList()> describe;
        // Stores what it can now (open editors are committed first), without waiting for a held
        // database: what the database refuses keeps waiting and is told through changed().
        std::function<void()> storeNow;
        // Gives everything up, without a question: the holder shows what is stored again.
        std::function<void()> drop;
    };

    // The process's one registry; made on first use, a child of the application.
    static WaitingWrites& instance();
    // Removes `owner`'s source from the registry, when there is one (safe during shutdown).
    static void forget(QObject* owner);
    // Whether what waits should be told to the holder's signals (a quit in progress has been
    // answered and the pages are not to open boxes of their own).
    static bool quietly();

    // Adds `owner`'s source, replacing an earlier one of the same owner; it goes with the owner.
    void add(QObject* owner, Source source);
    // What every source holds, in the order the sources were added.
    QStringList describe() const;
    bool isEmpty() const { return describe().isEmpty(); }
    // Every source stores what it can now.
    void storeNow();
    // Every source drops what it holds; returns what was dropped, in words.
    QStringList dropAll();
    // While set, storeNow() and the holders' own tries do not open message boxes (a quit asks
    // and says in one place what did not get stored).
    void setQuiet(bool quiet) { m_quiet = quiet; }

    // Holders call this whenever what they hold changed (kept, stored, given up).
    void notifyChanged();
    // Holders call this when something they held can never be stored (what it belonged to went
    // meanwhile: lines recognised anew, a plan made anew); they have told the user themselves.
    void notifyLost(const QString& words);

signals:
    void changed();
    void lost(const QString& words);

private:
    explicit WaitingWrites(QObject* parent);
    struct Entry {
        QPointer<QObject> owner;
        const QObject* key = nullptr;
        Source source;
    };
    QList<Entry> m_entries;
    bool m_quiet = false;
};

} // namespace orvanta
