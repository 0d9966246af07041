#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace orvanta
{

// The answer of a file chooser: the chosen path, empty when cancelled.
using FileChosen = std::function<void(const QString& path)>;

// Asks the user for a file without waiting: (parent, caption, starting path, filter, chosen);
// `chosen` is called once the user answers, and not at all when the question goes unanswered
// (its parent closed or gone). The windows of this folder take one as a replaceable hook, so that
// tests never drive a native file dialog; a caller's `chosen` acts only on what it asked about.
using FileChooser = std::function<void(
    QWidget* parent, const QString& caption, const QString& start, const QString& filter, FileChosen chosen)>;

// QFileDialog's save-file dialog, modal to its parent's window alone (openFileDialog); with
// `confirmOverwrite` false it does not ask about an existing file itself.
FileChooser saveFileChooser(bool confirmOverwrite = true);
// QFileDialog's open-file dialog, modal to its parent's window alone.
FileChooser openFileChooser();

} // namespace orvanta
