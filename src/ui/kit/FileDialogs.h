#pragma once

#include <QString>

#include <functional>

class QFileDialog;
class QWidget;

namespace orvanta
{

// What a file dialog asks for.
enum class FileDialogKind {
    OpenFile,
    SaveFile,          // asks itself before an existing file is replaced
    SaveFileNoConfirm, // leaves the question about an existing file to its caller
    Folder,
};

// A file dialog that waits for nothing: opened with open(), modal to `parent`'s window alone, so a
// running recording's control bar and the program's other windows keep working. `chosen` gets the
// chosen path (empty when the user cancels) from a turn of the event loop of its own once the user
// answers, and never after `parent` has gone. The dialog goes with its reason: deleted with
// `parent`, and closed unanswered (`chosen` never called) when `parent`'s window is closed or
// hidden; closed, it deletes itself once none of its own calls is on the stack. `filter` is a name filter such as "视频 (*.mp4)" (unused
// for folders). Returns the open dialog. GUI thread only.
QFileDialog* openFileDialog(QWidget* parent, FileDialogKind kind, const QString& caption, const QString& start,
                            const QString& filter, std::function<void(const QString& path)> chosen);

} // namespace orvanta
