#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QFileInfo;

namespace orvanta {

// Bringing an existing video file into the library: the file asked for, probed off the GUI
// thread (only what can be played and cut becomes a work), and stored as a work; a held
// database keeps it to be stored later, said so. GUI thread only.
class ImportController : public QObject {
    Q_OBJECT
public:
    // What the import needs of its window; read at each use (tests replace the window's hooks).
    struct Deps {
        // Asks for the file without waiting: `chosen` gets it, empty when cancelled.
        std::function<void(std::function<void(const QString& path)> chosen)> chooseFile;
        std::function<void(const QString& title, const QString& text)> warn;
        // A work was stored: the pages follow, and `message` is told in the status strip.
        std::function<void(const QString& message)> imported;
    };
    ImportController(Deps deps, QObject* parent);

    // Asks for a file and imports it.
    void chooseAndImport();
    // Probes `chosen` off the GUI thread and stores it as a work.
    void importFile(const QString& chosen);

private:
    void store(const QFileInfo& file, qint64 durationMs);

    Deps deps;
};

} // namespace orvanta
