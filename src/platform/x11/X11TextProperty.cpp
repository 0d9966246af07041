// Text properties in their own encodings through Xlib. The only file that includes Xlib's
// headers, and it stays out of the unity batches (their macros, None and Bool among them, would
// reach the files compiled after it).
#include "platform/x11/X11TextProperty.h"

#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvanta::platform {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// The application's display on the GUI thread of an xcb application (Qt opens it through Xlib),
// else one of our own for the call.
class XlibDisplay {
public:
    XlibDisplay()
    {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        auto* x11 = app && QThread::currentThread() == app->thread()
            ? app->nativeInterface<QNativeInterface::QX11Application>()
            : nullptr;
        m_display = x11 ? x11->display() : nullptr;
        if (!m_display) {
            m_own.reset(XOpenDisplay(nullptr));
            m_display = m_own.get();
        }
    }
    Display* get() const { return m_display; }

private:
    std::unique_ptr<Display, DisplayCloser> m_own;
    Display* m_display = nullptr;
};

} // namespace

QString decodeTextProperty(const QByteArray& value, quint32 encoding, int format)
{
    if (value.isEmpty())
        return QString();
    const XlibDisplay display;
    if (display.get() && format == 8) {
        XTextProperty property;
        property.value = reinterpret_cast<unsigned char*>(const_cast<char*>(value.constData()));
        property.encoding = encoding;
        property.format = format;
        property.nitems = static_cast<unsigned long>(value.size());
        char** list = nullptr;
        int count = 0;
        // Negative: no converter for this encoding; a positive count of characters it could not
        // convert still gives the rest.
        if (Xutf8TextPropertyToTextList(display.get(), &property, &list, &count) >= 0 && list) {
            QStringList parts;
            for (int i = 0; i < count; ++i)
                parts << QString::fromUtf8(list[i]);
            XFreeStringList(list);
            return parts.join(QLatin1Char(' '));
        }
    }
    return QString::fromLatin1(value);
}

} // namespace orvanta::platform
