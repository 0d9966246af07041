#pragma once

#include <QByteArray>
#include <QString>

namespace orvanta::platform {

// A text property (a window's WM_NAME, say) read in the encoding its type names: UTF8_STRING,
// STRING (Latin-1), COMPOUND_TEXT or any other encoding Xlib converts, through Xlib's own
// converters. `encoding` is the property's type atom on the server of $DISPLAY (atoms are the
// server's, whichever connection read the property); `format` its item size in bits. A text Xlib
// cannot convert is read as Latin-1, as X's default encoding is. Any thread: off the GUI thread,
// or without the application's X display, it opens one of its own for the call.
QString decodeTextProperty(const QByteArray& value, quint32 encoding, int format);

} // namespace orvanta::platform
