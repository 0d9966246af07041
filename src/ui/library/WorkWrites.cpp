/*
 * Carries out the catalog writes on a work and turns their plain success or failure into one of
 * four results for the retry queue. A failed write is looked into in two steps: first whether the
 * row can still be there, then whether another connection holds the write lock. A vanished work
 * therefore ends as Gone, and a failure without a lock ends as Failed instead of waiting.
 */
#include "ui/library/WorkWrites.h"

#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/Recording.h"
#include "library/WorksCatalog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace orvanta::libraryui
{

using Result = RetriedWrites::Result;

RetriedWrites& workWrites()
{
    // The pointer clears itself when the application deletes its child, so the static never refers
    // to a destroyed queue.
    static QPointer<RetriedWrites> one;
    if (!one) {
        one = new RetriedWrites(QCoreApplication::instance());
        one->setObjectName(QStringLiteral("workWrites"));
    }
    return *one;
}

QString workPlaceKey(int workId) { return QStringLiteral("place:%1").arg(workId); }

QString workFavouriteKey(int workId) { return QStringLiteral("favourite:%1").arg(workId); }

bool workRowMayBeThere(int workId)
{
    QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM recordings WHERE id = ?"));
    query.addBindValue(workId);
    if (!query.exec() || !query.next())
        return true;
    return query.value(0).toLongLong() > 0;
}

bool databaseHeldByAnother()
{
    QSqlDatabase db = Singleton<database::DatabaseManager>::instance().diskDatabase();
    if (!db.isOpen())
        return false;
    // Taking the write lock says who has it; it is let go at once. The GUI thread's connection
    // waits only its short busy timeout.
    QSqlQuery probe(db);
    if (probe.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        probe.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    // SQLITE_BUSY (5) and SQLITE_LOCKED (6), with or without their extended codes.
    const int code = probe.lastError().nativeErrorCode().toInt();
    // Extended codes carry the primary code in their low byte: 261 & 0xff is 5, so it counts as
    // busy. A code that is not a number becomes 0 and leaves the decision to the message text.
    return (code & 0xff) == 5 || (code & 0xff) == 6 || probe.lastError().text().contains(QLatin1String("locked"));
}

Result refusal() { return databaseHeldByAnother() ? Result::Refused : Result::Failed; }

QString failedReason()
{
    return QCoreApplication::translate("orvanta::LibraryView",
        "作品库没有接受这次写入，不是因为被其他程序占用：可能数据库文件只读、已损坏，或磁盘已满");
}

namespace
{

Result outcome(bool done, int workId)
{
    if (done)
        return Result::Stored;
    return workRowMayBeThere(workId) ? refusal() : Result::Gone;
}

} // namespace

Result trashWorkNow(int workId) { return outcome(services::library::trashWork(workId), workId); }

Result restoreWorkNow(int workId) { return outcome(services::library::restoreWork(workId), workId); }

Result purgeWorkNow(int workId) { return outcome(services::library::purgeWork(workId), workId); }

Result setFavouriteNow(int workId, bool favourite)
{
    // The update is true also when no row has the id.
    if (!database::Recording::updateFavorite(workId, favourite))
        return refusal();
    // The count tells a real update from one that matched no row. If the count itself cannot be
    // read, the result is Stored.
    return workRowMayBeThere(workId) ? Result::Stored : Result::Gone;
}

} // namespace orvanta::libraryui
