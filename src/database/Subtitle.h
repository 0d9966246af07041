#pragma once

#include "database/Entity.h"

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>

#include <utility>

namespace orvanta::database {

// One row of subtitles: a recognised cue of a recording with the user's edited text and
// optional per-word timings (words_json, opaque here). Any thread may call these operations;
// each runs on that thread's own connection.
class Subtitle : public Entity {
public:
    struct Item {
        qint64 startMs = 0;
        qint64 endMs = 0;
        QString rawText;
        QString wordsJson; // empty when there are no word timings
    };

    // When ok is false the counts are 0.
    struct ReplaceResult {
        bool ok = false;
        int inserted = 0;
        int deleted = 0;
        int droppedPolished = 0; // old cues whose user edits the replacement discarded
    };

    bool store() override; // never writes words_json
    bool remove() override;
    bool fetch(int id) override;
    QString tableName() const override { return QStringLiteral("subtitles"); }
    void loadFromQuery(QSqlQuery& query);

    // Appends the items in one transaction (words_json stays NULL); returns the rows written.
    static int insertBatch(int recordingId, const QList<Item>& items, const QString& provider);
    // (subtitle id, polished text; empty clears it), all or nothing: a refused edit rolls back
    // the others and gives 0. An id whose row has gone fails the batch the
    // same way; `goneIds`, when given, gets every such id.
    static int updatePolishedBatch(const QList<std::pair<int, QString>>& edits, QList<int>* goneIds = nullptr);
    // Swaps all cues of the recording in one transaction: the new ones are inserted before the
    // old ones are deleted, and any failure keeps the old cues. Refuses an empty list.
    static ReplaceResult replaceForRecording(int recordingId, const QList<Item>& items, const QString& provider);
    // Recording id → number of cues; recordings without cues have no entry.
    static QHash<int, int> countsByRecording();
    // Ordered by start_ms ascending. Empty on a failed read too; `error`, when given, then holds the
    // driver's text (empty after a successful read).
    static QList<Subtitle> findByRecording(int recordingId, QString* error = nullptr);

    int recordingId = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString rawText;
    QString polishedText; // readers prefer it over rawText when not empty
    QString provider;
    QString wordsJson;
};

} // namespace orvanta::database
