#pragma once

#include "database/Entity.h"

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>

namespace orvanta::database {

// One row of chapters: a titled time span of a recording, always written as a whole set.
// Any thread may call these operations; each runs on that thread's own connection.
class Chapter : public Entity {
public:
    struct Item {
        qint64 startMs = 0;
        qint64 endMs = 0;
        QString title;
    };

    bool store() override;
    bool remove() override;
    bool fetch(int id) override;
    QString tableName() const override { return QStringLiteral("chapters"); }
    void loadFromQuery(QSqlQuery& query);

    // Replaces all chapters of the recording in one transaction, all or nothing. Returns the
    // number inserted (items.size()); 0 after any failure, the old chapters then kept.
    // An empty list clears the recording's chapters.
    static int replaceForRecording(int recordingId, const QList<Item>& items, const QString& provider);
    // Recording id → number of chapters; recordings without chapters have no entry.
    static QHash<int, int> countsByRecording();
    // Ordered by start_ms ascending.
    static QList<Chapter> findByRecording(int recordingId);

    int recordingId = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString title;
    QString provider; // NULL in the row when empty
};

} // namespace orvanta::database
