/*
 * Keeps a list of callbacks, one set per owner object, through which unsaved work is described,
 * stored or dropped in one go. Owners register with add() and leave through forget() or their own
 * destruction; listeners hear of it through changed(). The calls that walk the list skip owners
 * that are gone and callbacks that were left unset.
 */
#include "ui/kit/WaitingWrites.h"

#include <QCoreApplication>

namespace orvanta
{

namespace
{

QPointer<WaitingWrites>& registry()
{
    // The pointer clears itself when the application deletes its child, so forget() and quietly()
    // then find null instead of a dangling registry.
    static QPointer<WaitingWrites> one;
    return one;
}

} // namespace

WaitingWrites::WaitingWrites(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("waitingWrites"));
}

WaitingWrites& WaitingWrites::instance()
{
    QPointer<WaitingWrites>& one = registry();
    if (!one)
        one = new WaitingWrites(QCoreApplication::instance());
    return *one;
}

void WaitingWrites::forget(QObject* owner)
{
    WaitingWrites* one = registry();
    if (!one)
        return;
    const qsizetype before = one->m_entries.size();
    one->m_entries.removeIf([owner](const Entry& entry) { return entry.key == owner; });
    if (one->m_entries.size() != before)
        emit one->changed();
}

bool WaitingWrites::quietly()
{
    const WaitingWrites* one = registry();
    return one && one->m_quiet;
}

void WaitingWrites::add(QObject* owner, Source source)
{
    if (!owner)
        return;
    const bool known = m_entries.removeIf([owner](const Entry& entry) { return entry.key == owner; }) > 0;
    m_entries.append(Entry { owner, owner, std::move(source) });
    // The connection made by the owner's first add() still stands; a second one would announce its
    // end twice.
    if (known)
        return;
    // By the time destroyed() is emitted the entry's QPointer is already null, so the entry is
    // found by its raw key, which is only compared.
    connect(owner, &QObject::destroyed, this, [this, owner] {
        m_entries.removeIf([owner](const Entry& entry) { return entry.key == owner; });
        emit changed();
    });
}

QStringList WaitingWrites::describe() const
{
    QStringList words;
    for (const Entry& entry : m_entries) {
        if (entry.owner && entry.source.describe)
            words << entry.source.describe();
    }
    return words;
}

void WaitingWrites::storeNow()
{
    // A source's try may add or remove sources (a page that goes, a writer handed on).
    const QList<Entry> entries = m_entries;
    for (const Entry& entry : entries) {
        // The copied entry's QPointer still follows its owner, so an owner destroyed by an earlier
        // source's callback is skipped here.
        if (entry.owner && entry.source.storeNow)
            entry.source.storeNow();
    }
    emit changed();
}

QStringList WaitingWrites::dropAll()
{
    // Asked before the drops, since afterwards the sources have nothing left to describe.
    const QStringList dropped = describe();
    const QList<Entry> entries = m_entries;
    for (const Entry& entry : entries) {
        if (entry.owner && entry.source.drop)
            entry.source.drop();
    }
    emit changed();
    return dropped;
}

void WaitingWrites::notifyChanged() { emit changed(); }

void WaitingWrites::notifyLost(const QString& words)
{
    emit lost(words);
    emit changed();
}

} // namespace orvanta
