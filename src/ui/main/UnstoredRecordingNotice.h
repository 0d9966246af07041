#pragma once

#include <QFrame>
#include <QStringList>

#include <functional>

namespace orvanta {

class UnstoredNoticeText;

// The status strip's notice about recordings the library could not store: it names the file on
// disk and why, offers to show it in the file manager, and goes once the history service has
// stored them after all. It keeps the files that wait, the newest last. GUI thread only.
class UnstoredRecordingNotice : public QFrame {
    Q_OBJECT
public:
    // `revealFile` shows a file in the file manager.
    UnstoredRecordingNotice(std::function<void(const QString& path)> revealFile, QWidget* parent);

    void noteNotStored(const QString& path, const QString& reason);
    void noteStored(const QString& path);
    // The whole text it shows (its label may elide it), shown or not.
    QString wholeText() const;

private:
    // The notice with `shownText`, or, when empty, about the waiting files; `onDisk` offers to show the
    // newest in the file manager.
    void showNotice(const QString& shownText = QString(), bool onDisk = true);

    std::function<void(const QString& path)> revealFile;
    UnstoredNoticeText* text = nullptr;
    QWidget* reveal = nullptr;
    QStringList paths;
};

} // namespace orvanta
