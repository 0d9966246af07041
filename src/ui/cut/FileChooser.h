#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace orvanta
{

// Asks the user for a file: (parent, caption, starting path, filter) → the chosen path, empty
// when cancelled. The windows of this folder take one as a replaceable hook, so that tests never
// drive a native file dialog.
using FileChooser
    = std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)>;

// QFileDialog's save-file dialog; with `confirmOverwrite` false it does not ask about an existing
// file itself.
FileChooser saveFileChooser(bool confirmOverwrite = true);
// QFileDialog's open-file dialog.
FileChooser openFileChooser();

} // namespace orvanta
