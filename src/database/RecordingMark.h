#pragma once

#include "database/Entity.h"

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>

namespace orvanta::database {

// One row of recording_marks: a point on a recording's timeline set while recording.
// Any thread may call these operations; each runs on that thread's own connection.
class RecordingMark : public Entity {
public:
    // Same numbering as the recording engine's mark kind.
    enum Kind { Chapter = 0, Cut = 1, Highlight = 2 };

    struct Item {
        qint64 offsetMs = 0;
        Kind kind = Chapter;
        QString label; // NULL in the row when empty
    };

    // 1 → "cut", 2 → "highlight", anything else → "chapter".
    static QString kindToString(Kind kind);
    // Exact match of "cut" or "highlight"; anything else is Chapter.
    static Kind kindFromString(const QString& text);

    bool store() override; // also refreshes createdAt/updatedAt from the row
    bool remove() override;
    bool fetch(int id) override;
    QString tableName() const override { return QStringLiteral("recording_marks"); }
    void loadFromQuery(QSqlQuery& query);

    // One transaction; returns the number of marks written.
    static int insertBatch(int recordingId, const QList<Item>& items);
    // The offsets as Chapter marks.
    static int insertBatch(int recordingId, const QList<qint64>& offsets);
    // Ordered by offset_ms ascending.
    static QList<RecordingMark> findByRecording(int recordingId);
    static QList<qint64> offsetsByKind(int recordingId, Kind kind);
    // Recording id → number of marks, from one grouped query; recordings without marks have no entry.
    static QHash<int, int> countsByRecording();

    int recordingId = 0;
    qint64 offsetMs = 0;
    QString label; // NULL in the row when empty
    Kind kind = Chapter;
};

} // namespace orvanta::database
