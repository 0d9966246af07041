/*
 * Follows the owner of one X selection and turns changes into a Qt signal. The constructor opens a
 * connection, subscribes to owner changes, reads the present owner and hooks the connection's
 * socket into the event loop; from then on readEvents() keeps m_running up to date. If any step of
 * the setup fails, the object stays usable but reports false and has no connection to read from.
 */
#include "platform/x11/CompositingManager.h"

#include "platform/x11/XcbHandles.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xfixes.h>

namespace orvanta::platform {

struct CompositingManagerWatch::Private {
    xcb::Connection connection;
    xcb_atom_t selection = XCB_ATOM_NONE;
    uint8_t selectionNotify = 0; // the XFixes event code of a selection owner change
    QSocketNotifier* notifier = nullptr;
};

namespace {

bool onXcbPlatform()
{
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb");
}

// Waits for the server's answer. A failed request gives a null reply and counts as no owner.
bool ownerExists(xcb_connection_t* c, xcb_atom_t selection)
{
    xcb::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace

// The watch is a child of the application object and dies with it; the QPointer then turns null
// instead of dangling.
CompositingManagerWatch* CompositingManagerWatch::instance()
{
    static QPointer<CompositingManagerWatch> watch;
    if (!watch)
        watch = new CompositingManagerWatch;
    return watch;
}

CompositingManagerWatch::CompositingManagerWatch()
    : QObject(QCoreApplication::instance())
    , d(std::make_unique<Private>())
{
    if (!onXcbPlatform())
        return;
    int screen = 0;
    xcb::Connection c(xcb_connect(nullptr, &screen));
    if (!c || xcb_connection_has_error(c.get()))
        return;
    const xcb_screen_t* root = xcb::screenOf(c.get(), screen);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c.get(), &xcb_xfixes_id);
    if (!root || !xfixes || !xfixes->present)
        return;
    // XFixes answers nothing before a client has told it which version it speaks.
    xcb::Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        c.get(), xcb_xfixes_query_version(c.get(), XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    // The selection is named per screen: for screen 0 it is "_NET_WM_CM_S0".
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_atom_t selection = xcb::internAtom(c.get(), name.constData());
    if (!version || selection == XCB_ATOM_NONE)
        return;
    // Watch first, then ask, so that no change between the two goes unseen.
    xcb_xfixes_select_selection_input(c.get(), root->root, selection,
        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    m_running = ownerExists(c.get(), selection);

    d->selection = selection;
    // The server assigns extension event codes at run time, so the code has to be worked out from
    // first_event.
    d->selectionNotify = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    d->connection = std::move(c);
    d->notifier = new QSocketNotifier(xcb_get_file_descriptor(d->connection.get()), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, &CompositingManagerWatch::readEvents);
    // Events that arrived while the owner was asked for wait in xcb's queue, not on the socket.
    readEvents();
}

CompositingManagerWatch::~CompositingManagerWatch() = default;

// Drains the queue and lets the last event win, so a stop and a start read in one go emit nothing
// if the outcome equals m_running.
void CompositingManagerWatch::readEvents()
{
    xcb_connection_t* c = d->connection.get();
    if (!c)
        return;
    bool running = m_running;
    while (xcb::Reply<xcb_generic_event_t> event { xcb_poll_for_event(c) }) {
        // The top bit only says that another client sent the event and is not part of the code.
        if ((event->response_type & 0x7f) != d->selectionNotify)
            continue;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event.get());
        if (notify->selection == d->selection)
            running = notify->owner != XCB_WINDOW_NONE;
    }
    if (xcb_connection_has_error(c)) {
        // The server went away: nothing composites any more, and nothing more will be heard.
        d->notifier->setEnabled(false);
        d->connection.reset();
        running = false;
    }
    // m_running is set before the signal, so a slot that calls isRunning() sees the new value.
    if (running != m_running) {
        m_running = running;
        emit runningChanged(running);
    }
}

bool compositingManagerRunning()
{
    return CompositingManagerWatch::instance()->isRunning();
}

} // namespace orvanta::platform
