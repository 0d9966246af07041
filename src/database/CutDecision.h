#pragma once

#include "database/Entity.h"

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>

#include <utility>

namespace orvanta::database {

// One row of cut_decisions: a segment of a recording's edit decision list, numbered by seq,
// kept ("keep") or cut ("cut"). Any thread may call these operations; each runs on that
// thread's own connection.
class CutDecision : public Entity {
public:
    struct Item {
        int seq = 0;
        QString decisionType;
        qint64 startMs = 0;
        qint64 endMs = 0;
        QString reason;
        double confidence = 1.0;
        bool accepted = true;
    };

    bool store() override;
    bool remove() override;
    bool fetch(int id) override;
    QString tableName() const override { return QStringLiteral("cut_decisions"); }
    void loadFromQuery(QSqlQuery& query);

    // Replaces the recording's decision list in one transaction, all or nothing. Returns the
    // number inserted (items.size()); 0 after any failure, the old list then kept.
    // An empty list clears the recording's decisions.
    static int replaceForRecording(int recordingId, const QList<Item>& items);
    // (decision id, accepted), all or nothing: a refused change rolls back the others and
    // gives 0. An id whose row has gone fails the batch the
    // same way; `goneIds`, when given, gets every such id.
    static int updateAcceptedBatch(const QList<std::pair<int, bool>>& changes, QList<int>* goneIds = nullptr);
    // Recording id → number of rows with decision_type 'cut', accepted or not.
    static QHash<int, int> cutCountsByRecording();
    // Ordered by seq ascending. Empty on a failed read too; `error`, when given, then holds the
    // driver's text (empty after a successful read).
    static QList<CutDecision> findByRecording(int recordingId, QString* error = nullptr);

    int recordingId = 0;
    int seq = 0;
    QString decisionType;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString reason; // NULL in the row when empty
    double confidence = 1.0;
    bool accepted = true; // for a cut: the user accepts it; false keeps the segment
};

} // namespace orvanta::database
