/*
 * Builds the two default file choosers as function objects that forward each request to
 * openFileDialog with a fixed dialog kind.
 */
#include "ui/cut/FileChooser.h"

#include "ui/kit/FileDialogs.h"

namespace orvanta
{

FileChooser saveFileChooser(bool confirmOverwrite)
{
    const FileDialogKind kind = confirmOverwrite ? FileDialogKind::SaveFile : FileDialogKind::SaveFileNoConfirm;
    // The kind is captured by value, since the returned function outlives this call.
    return [kind](QWidget* parent, const QString& caption, const QString& start, const QString& filter,
               FileChosen chosen) { openFileDialog(parent, kind, caption, start, filter, std::move(chosen)); };
}

FileChooser openFileChooser()
{
    return [](QWidget* parent, const QString& caption, const QString& start, const QString& filter,
               FileChosen chosen) {
        openFileDialog(parent, FileDialogKind::OpenFile, caption, start, filter, std::move(chosen));
    };
}

} // namespace orvanta
