/*
 * Runs openbox and trayer as child processes and asks the X server itself whether each has begun
 * to serve. Each probe opens a connection of its own and closes it again, so no X state is held
 * between calls; waitFor() repeats a probe up to a time limit. A start that fails stops its
 * process again and fills in the error text. The window manager and the tray are started
 * separately, and stop() ends both.
 */
#include "support/TrayDesktop.h"

#include "support/ChildProcess.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <xcb/xcb.h>

namespace orvanta::test {

namespace {

// xcb_connect() returns an object even when it fails, which still has to be released; this deleter
// covers the early returns too.
struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// The 0 lets the server create an atom it does not know yet, so XCB_ATOM_NONE means that the
// request failed, not that the name is new.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool rootHasProperty(const char* name)
{
    Connection c(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(c.get()))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    // Only the reply's type matters: it is none when the root window lacks the property. One
    // 32-bit unit of the value is therefore enough to ask for.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c.get(),
                               xcb_get_property(c.get(), 0, root, atom(c.get(), name), XCB_ATOM_ANY, 0, 1), nullptr),
        &std::free);
    return reply && reply->type != XCB_ATOM_NONE;
}

// The condition is tried before the process state, about every 50 ms. The sleep blocks the calling
// thread and handles no events. With a timeout of 0 the condition is not tried at all.
bool waitFor(const std::function<bool()>& condition, const QProcess& process, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (condition())
            return true;
        if (process.state() != QProcess::Running)
            return false;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

TrayDesktop::~TrayDesktop() { stop(); }

QString TrayDesktop::missingPrograms()
{
    QStringList missing;
    for (const char* program : {"openbox", "trayer"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing << QString::fromLatin1(program);
    }
    return missing.join(QStringLiteral(", "));
}

bool TrayDesktop::trayOwned()
{
    Connection c(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(c.get()))
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(
            c.get(), xcb_get_selection_owner(c.get(), atom(c.get(), "_NET_SYSTEM_TRAY_S0")), nullptr),
        &std::free);
    // No reply counts as no owner, as does a failed connection above, so killTray() also stops
    // waiting when the X server is gone.
    return reply && reply->owner != XCB_WINDOW_NONE;
}

bool TrayDesktop::startWindowManager(QString* error)
{
    m_openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // The property does not tell who set it, so the screen must have no other window manager
    // beforehand. The two limits add up to about 20 seconds at worst.
    if (m_openbox.waitForStarted(5000) && waitFor([] { return rootHasProperty("_NET_SUPPORTING_WM_CHECK"); }, m_openbox, 15000))
        return true;
    if (error)
        *error = QStringLiteral("openbox did not manage the screen");
    stopChild(m_openbox);
    return false;
}

bool TrayDesktop::startTray(QString* error)
{
    m_trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_trayer.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                    QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                    QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
    // The selection's owner is not compared with this process either, so another tray on screen 0
    // would satisfy the wait.
    if (m_trayer.waitForStarted(5000) && waitFor(&TrayDesktop::trayOwned, m_trayer, 15000))
        return true;
    if (error)
        *error = QStringLiteral("trayer did not take the system tray selection");
    stopChild(m_trayer);
    return false;
}

void TrayDesktop::killTray()
{
    if (m_trayer.state() == QProcess::NotRunning)
        return;
    m_trayer.kill();
    m_trayer.waitForFinished(5000);
    QElapsedTimer timer;
    timer.start();
    // The killed tray cannot give up its selection itself. The X server clears it on closing the
    // dead client's connection, which may come after the process has ended.
    while (trayOwned() && timer.elapsed() < 5000)
        QThread::msleep(20);
}

void TrayDesktop::stop()
{
    // The tray goes first, while the window manager still runs.
    stopChild(m_trayer);
    stopChild(m_openbox);
}

} // namespace orvanta::test
