#pragma once

#include <QDateTime>
#include <QString>

namespace orvanta::database {

// Base of the row types: one object holds one row of one table, read and written with the
// calling thread's connection (DatabaseManager::diskDatabase()). Objects are plain values,
// copied freely; an object is used by one thread at a time.
class Entity {
public:
    virtual ~Entity() = default;

    // Inserts the row when id < 1, else updates it. False (and an Error log line) on failure.
    virtual bool store() = 0;
    // Removes the row; false without touching the database when id < 1.
    virtual bool remove() = 0;
    // Loads the row with this id; false when there is none.
    virtual bool fetch(int id) = 0;
    virtual QString tableName() const = 0;

    int id = 0; // below 1 while the object has no row
    QDateTime createdAt; // UTC; invalid until stored or loaded
    QDateTime updatedAt; // UTC; tables without updated_at mirror createdAt
};

} // namespace orvanta::database
