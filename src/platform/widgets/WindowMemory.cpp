/*
 * Keeps a window's place per set of monitor sizes. Window and display events lead to capture(),
 * which stores a slot in m_slots and starts the save timer, or to correct(), which looks the slot
 * up, lets placeWindow() decide and moves the window. While displays change the two would undo
 * each other, so m_pendingCorrections and the elapsed timers decide which may act: capture() holds
 * back until the last scheduled correction has fired, unless the user is dragging. Drags are
 * recognised from raw X11 configure events together with held pointer buttons. The functions in
 * the windowmemory namespace work on their arguments alone and touch no live window.
 */
#include "platform/widgets/WindowMemory.h"
#include "fs/UserFiles.h"
#include "fs/AtomicFile.h"

#include "core/Logger.h"
#include "platform/x11/X11Windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include <xcb/xcb.h>

namespace orvanta::platform {

namespace windowmemory {

// Two monitors of one size both count, as in "1920x1080+1920x1080". The order is plain text order,
// not numeric; it only has to be the same each time. The result is also the key in the saved file,
// so a change of format would leave the stored layouts unfindable.
QString layoutKey(const QList<Screen>& screens)
{
    QStringList parts;
    for (const Screen& s : screens)
        parts << QStringLiteral("%1x%2").arg(s.pw).arg(s.ph);
    parts.sort(Qt::CaseSensitive);
    return parts.join(QLatin1Char('+'));
}

// Unlike the layout key, this changes when a monitor moves or gets another name. It is only
// compared with m_lastScreens and is not saved. Positions are logical, sizes physical.
QString screenFingerprint(const QList<Screen>& screens)
{
    QStringList parts;
    for (const Screen& s : screens) {
        parts << QStringLiteral("%1@%2,%3,%4x%5")
                     .arg(s.name)
                     .arg(s.geometry.left())
                     .arg(s.geometry.top())
                     .arg(s.pw)
                     .arg(s.ph);
    }
    parts.sort(Qt::CaseSensitive);
    return parts.join(QLatin1Char('|'));
}

// With a slot whose monitor is found, the window goes to its remembered place there. Otherwise it
// is centred on the primary screen, unless it is there already or primaryIndex is out of range.
std::optional<Placement> placeWindow(const QList<Screen>& screens, int currentIndex, int primaryIndex,
                                     const QRect& current, bool maximized, const std::optional<Slot>& slot)
{
    int target = -1;
    if (slot) {
        // The first pass wants the same name and physical size. The second takes size alone, so a
        // monitor that now has another name is still found; of several equal ones the first in the
        // list wins.
        for (int i = 0; i < screens.size() && target < 0; ++i) {
            if (screens[i].name == slot->screen && screens[i].pw == slot->pw && screens[i].ph == slot->ph)
                target = i;
        }
        for (int i = 0; i < screens.size() && target < 0; ++i) {
            if (screens[i].pw == slot->pw && screens[i].ph == slot->ph)
                target = i;
        }
    }
    if (target >= 0) {
        const Screen& s = screens[target];
        const QRect av = s.available;
        // The size is cut to the available area before the position is worked out, because the
        // clamps below need a window that fits.
        const int w = std::min(slot->w, av.width());
        const int h = std::min(slot->h, av.height());
        const int wx = s.geometry.left() + slot->x;
        const int wy = s.geometry.top() + slot->y;
        // Up to 4 pixels of difference in position and in size counts as already in place, so a
        // small offset does not cause another move. A maximised window on the right screen is left
        // alone whatever its slot says.
        const bool close = std::abs(current.x() - wx) <= 4 && std::abs(current.y() - wy) <= 4
            && std::abs(current.width() - w) <= 4 && std::abs(current.height() - h) <= 4;
        if (currentIndex == target && (maximized || close))
            return std::nullopt;
        // QRect::right() is the last pixel inside, hence the + 1. With an area from 0 to 1919 and
        // a width of 800, the largest x is 1120, so a remembered 1500 becomes 1120. A window as
        // wide as the area starts at its left edge.
        const int x = w < av.width() ? std::clamp(wx, av.left(), av.right() + 1 - w) : av.left();
        const int y = h < av.height() ? std::clamp(wy, av.top(), av.bottom() + 1 - h) : av.top();
        return Placement{QRect(x, y, w, h), slot->max, true};
    }
    if (primaryIndex < 0 || primaryIndex >= screens.size() || currentIndex == primaryIndex)
        return std::nullopt;
    const QRect av = screens[primaryIndex].available;
    // Centres a span between two inclusive edges. For size 800 in 0 to 1919: 959 - 399 = 560,
    // which leaves 560 pixels on either side. A span larger than the area starts at the first
    // edge, and its size is cut separately.
    const auto centred = [](int size, int available, int first, int last) {
        if (size > available)
            return first;
        const int start = (first + last) / 2 - (size - 1) / 2;
        return std::clamp(start, first, last + 1 - size);
    };
    const int w = std::min(current.width(), av.width());
    const int h = std::min(current.height(), av.height());
    const int x = centred(current.width(), av.width(), av.left(), av.right());
    const int y = centred(current.height(), av.height(), av.top(), av.bottom());
    return Placement{QRect(x, y, w, h), slot ? false : maximized, slot.has_value()};
}

} // namespace windowmemory

namespace {

// Far above what a few hundred remembered layouts take.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

using windowmemory::Screen;

QString describe(const QPoint& point, const QSize& size)
{
    return QStringLiteral("(%1,%2) %3x%4").arg(point.x()).arg(point.y()).arg(size.width()).arg(size.height());
}

void winposLog(const QString& text) { logInfo(QStringLiteral("[winpos] ") + text); }

constexpr int kMaxLayouts = 16;

} // namespace

// The slots are loaded before the event filter is installed, so the first Show event already finds
// them.
WindowMemory::WindowMemory(QWidget* window, const QString& path, QObject* parent)
    : QObject(parent), m_window(window), m_filePath(path)
{
    // Each start() begins the 800 ms again, so a stream of move events ends in one write.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(800);
    connect(&m_saveTimer, &QTimer::timeout, this, &WindowMemory::save);
    m_moveLoopTimer.setSingleShot(true);
    m_moveLoopTimer.setInterval(100);
    connect(&m_moveLoopTimer, &QTimer::timeout, this, &WindowMemory::checkMoveLoopEnded);
    load();
    // A notification that changes nothing real does nothing.
    m_lastScreens = windowmemory::screenFingerprint(currentScreens());
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        watchScreen(screen);
    // A new screen needs its own geometryChanged connection, or later changes to its resolution or
    // position would go unnoticed.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        onScreensChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { onScreensChanged(); });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { onScreensChanged(); });
    if (m_window)
        m_window->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowMemory::~WindowMemory()
{
    // An active timer means a change has not been written yet; without this, a move made just
    // before closing would be lost.
    if (m_saveTimer.isActive())
        save();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void WindowMemory::load()
{
    // The program's own small file, read as a guest all the same: a FIFO, a link or anything past
    // the cap at its name is passed over at once, and the window opens where it would without it.
    const fs::UserFileRead read = fs::readUserFile(m_filePath, kMaxFileBytes, fs::LinkPolicy::Refuse);
    if (!read.ok())
        return;
    // Text that is not valid JSON gives an empty object, so the clock stays at 0 and no slot is
    // added.
    const QJsonObject root = QJsonDocument::fromJson(read.bytes).object();
    m_clock = root.value(QStringLiteral("clock")).toInteger();
    const QJsonObject layouts = root.value(QStringLiteral("layouts")).toObject();
    for (auto it = layouts.begin(); it != layouts.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        Slot slot;
        slot.screen = o.value(QStringLiteral("screen")).toString();
        slot.pw = o.value(QStringLiteral("pw")).toInt();
        slot.ph = o.value(QStringLiteral("ph")).toInt();
        slot.x = o.value(QStringLiteral("x")).toInt();
        slot.y = o.value(QStringLiteral("y")).toInt();
        slot.w = o.value(QStringLiteral("w")).toInt();
        slot.h = o.value(QStringLiteral("h")).toInt();
        slot.max = o.value(QStringLiteral("max")).toBool();
        slot.used = o.value(QStringLiteral("used")).toInteger();
        // Missing or mistyped numbers read as 0, so an entry without a usable size is dropped here
        // and never reaches placeWindow().
        if (slot.w > 0 && slot.h > 0)
            m_slots.insert(it.key(), slot);
    }
}

void WindowMemory::save() const
{
    QJsonObject layouts;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        const Slot& s = it.value();
        layouts.insert(it.key(), QJsonObject{{QStringLiteral("screen"), s.screen},
                                             {QStringLiteral("pw"), s.pw},
                                             {QStringLiteral("ph"), s.ph},
                                             {QStringLiteral("x"), s.x},
                                             {QStringLiteral("y"), s.y},
                                             {QStringLiteral("w"), s.w},
                                             {QStringLiteral("h"), s.h},
                                             {QStringLiteral("max"), s.max},
                                             {QStringLiteral("used"), s.used}});
    }
    // The clock is saved with the slots so that new records keep getting higher values than old
    // ones after a restart. Starting again from 0 would make the newest records look like the
    // oldest.
    const QJsonObject root{{QStringLiteral("clock"), m_clock}, {QStringLiteral("layouts"), layouts}};
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QString message;
    if (fs::writeFileAtomic(m_filePath, QJsonDocument(root).toJson(QJsonDocument::Compact), &message)) {
        m_saveError.clear();
        return;
    }
    // Saved again after every move: one line per reason, not one per move.
    if (message != m_saveError)
        logWarning(QStringLiteral("WindowMemory · 没能保存窗口位置 · %1").arg(message));
    m_saveError = message;
}

// Keeps the order of QGuiApplication::screens(), so an index from indexOf() can be used on this
// list.
QList<Screen> WindowMemory::currentScreens() const
{
    QList<Screen> out;
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        Screen s;
        s.name = screen->name();
        s.geometry = screen->geometry();
        s.available = screen->availableGeometry();
        // A logical width of 1536 at ratio 1.25 gives 1920. Rounding keeps fractional ratios from
        // yielding a size one pixel short.
        s.pw = qRound(s.geometry.width() * screen->devicePixelRatio());
        s.ph = qRound(s.geometry.height() * screen->devicePixelRatio());
        out.append(s);
    }
    return out;
}

int WindowMemory::indexOf(QScreen* screen) const { return screen ? QGuiApplication::screens().indexOf(screen) : -1; }

// The monitor under the window's centre, else the one the framework places it on.
QScreen* WindowMemory::windowScreen() const
{
    if (!m_window)
        return nullptr;
    if (QScreen* s = QGuiApplication::screenAt(m_window->frameGeometry().center()))
        return s;
    return m_window->screen();
}

bool WindowMemory::hasRecord() const { return m_slots.contains(windowmemory::layoutKey(currentScreens())); }

// True for 1.5 s after a real display change; false as long as there has been none, since the
// timer is then invalid.
bool WindowMemory::settling() const { return m_screensChangedAt.isValid() && m_screensChangedAt.elapsed() < 1500; }

// The drag counts for another 1.5 s after its end, so move and resize events that arrive after the
// release are still taken as the user's.
bool WindowMemory::draggingNow() const
{
    return m_inMoveLoop || (m_moveLoopEndedAt.isValid() && m_moveLoopEndedAt.elapsed() < 1500);
}

// Without a drag, a move is credited to the user only if no display change has happened or the
// last one is at least 30 s old.
bool WindowMemory::userMoved() const
{
    return draggingNow() || !m_screensChangedAt.isValid() || m_screensChangedAt.elapsed() > 29999;
}

// Called for every move, resize and state change, so it first rules out states whose geometry is
// not a place to remember, then compares with the stored slot before it writes.
void WindowMemory::capture()
{
    if (!m_window || !m_window->isVisible() || m_window->isMinimized() || m_window->isFullScreen())
        return;
    // While a correction is due, the window may sit where the system pushed it. Recording that
    // would overwrite the very slot the correction needs. A drag overrides this, as the position
    // is then the user's choice.
    if ((m_pendingCorrections > 0 || settling()) && !draggingNow())
        return;
    const QList<Screen> screens = currentScreens();
    const int index = indexOf(windowScreen());
    if (index < 0)
        return;
    const bool maximized = m_window->isMaximized();
    // pos() includes the window frame and size() does not, the same pair that move() and resize()
    // take in correct(), so a restored window does not creep by the frame's width. For a maximised
    // window the geometry it returns to is kept.
    const QRect rect = maximized ? m_window->normalGeometry() : QRect(m_window->pos(), m_window->size());
    // One pixel under the minimum is tolerated: with a minimum width of 400, 399 passes and 398 is
    // not recorded.
    if (rect.width() < m_window->minimumWidth() - 1 || rect.height() < m_window->minimumHeight() - 1)
        return;
    const Screen& screen = screens[index];
    Slot candidate;
    candidate.screen = screen.name;
    candidate.pw = screen.pw;
    candidate.ph = screen.ph;
    // Stored relative to the monitor, so the slot stays valid if the monitor is arranged
    // elsewhere: x 2000 on a screen starting at 1920 is kept as 80.
    candidate.x = rect.x() - screen.geometry.left();
    candidate.y = rect.y() - screen.geometry.top();
    candidate.w = rect.width();
    candidate.h = rect.height();
    candidate.max = maximized;

    const QString key = windowmemory::layoutKey(screens);
    const auto existing = m_slots.constFind(key);
    bool logIt = true;
    // A layout without a slot takes any position. An unchanged place returns before the clock is
    // raised, so `used` tells when a slot last changed, not when its layout was last seen.
    if (existing != m_slots.cend()) {
        if (existing->samePlace(candidate))
            return;
        if (existing->screen == candidate.screen && existing->pw == candidate.pw && existing->ph == candidate.ph)
            logIt = false; // moves within the remembered monitor are always recorded
        else if (!userMoved())
            return; // the system moved it to another monitor while displays changed
    }
    if (logIt) {
        winposLog(QStringLiteral("记录位置: %1 %2 %3")
                      .arg(key, candidate.screen, describe(QPoint(candidate.x, candidate.y), QSize(candidate.w, candidate.h))));
    }
    candidate.used = ++m_clock;
    m_slots.insert(key, candidate);
    // The slot just inserted holds the highest clock value, so the one dropped is an older layout.
    // The clock is a counter, not a time, and is not affected by changes to the system's date.
    if (m_slots.size() > kMaxLayouts) {
        auto oldest = m_slots.begin();
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            if (it->used < oldest->used)
                oldest = it;
        }
        m_slots.erase(oldest);
    }
    m_saveTimer.start();
}

// False also covers the cases where nothing was tried: a drag under way, a minimised window or no
// screens. scheduleCorrect() answers false with capture(), which makes its own checks.
bool WindowMemory::correct()
{
    if (!m_window || m_inMoveLoop || m_window->isMinimized())
        return false;
    const QList<Screen> screens = currentScreens();
    if (screens.isEmpty())
        return false;
    const auto found = m_slots.constFind(windowmemory::layoutKey(screens));
    const std::optional<Slot> slot = found != m_slots.cend() ? std::optional<Slot>(*found) : std::nullopt;
    const bool maximized = m_window->isMaximized();
    const auto placement =
        windowmemory::placeWindow(screens, indexOf(windowScreen()), indexOf(QGuiApplication::primaryScreen()),
                                  QRect(m_window->pos(), m_window->size()), maximized, slot);
    if (!placement)
        return false;
    // The maximised state is taken off first so that the move and resize set the normal geometry,
    // and is put on again last so that the window fills the screen it now stands on.
    if (maximized)
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
    m_window->move(placement->rect.topLeft());
    m_window->resize(placement->rect.size());
    if (placement->maximized)
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
    winposLog(QStringLiteral("纠偏: %1 %2")
                  .arg(placement->fromRecord ? QStringLiteral("放回记录的屏") : QStringLiteral("没有记录,放主屏"),
                       describe(placement->rect.topLeft(), placement->rect.size())));
    return true;
}

bool WindowMemory::restoreSystemMinimized()
{
    if (!m_window || !m_screensChangedAt.isValid() || !m_minimizedAt.isValid())
        return false;
    // Both timers count up from their event, so the larger value is the earlier one. With the
    // change 1700 ms ago, a minimise 3000 ms ago is undone (limit 3700), while one 4000 ms ago is
    // left.
    if (m_minimizedAt.elapsed() > m_screensChangedAt.elapsed() + 2000)
        return false; // minimised well before the display change: the user's own doing
    if (keepMinimized && keepMinimized()) {
        winposLog(QStringLiteral("窗口在屏幕变化时最小化,但应用要求保持最小化(录制中),不恢复"));
        return false;
    }
    winposLog(QStringLiteral("窗口在屏幕变化时被系统最小化,恢复(不抢焦点)"));
    // Invalidated so that the same minimise is not undone a second time by the later correction.
    m_minimizedAt.invalidate();
    // The attribute is needed only while the window comes back; the owner's own setting is put
    // back afterwards.
    const bool hadAttribute = m_window->testAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating, hadAttribute);
    return true;
}

// One change can raise several signals; the fingerprint lets only the first with a new arrangement
// through. With no screens the old fingerprint stays, so the same set coming back counts as no
// change.
void WindowMemory::onScreensChanged()
{
    const QList<Screen> screens = currentScreens();
    if (screens.isEmpty())
        return;
    const QString fingerprint = windowmemory::screenFingerprint(screens);
    if (fingerprint == m_lastScreens)
        return;
    m_lastScreens = fingerprint;
    m_screensChangedAt.start();
    QStringList monitors;
    for (const Screen& s : screens)
        monitors << QStringLiteral("%1 %2x%3").arg(s.name).arg(s.pw).arg(s.ph);
    winposLog(QStringLiteral("显示器变化: ") + monitors.join(QStringLiteral(", ")));
    // The first correction falls just after the 1500 ms settling time, the second catches moves
    // that the system makes later. Until the second has fired, capture() records nothing but
    // drags.
    scheduleCorrect(1700);
    scheduleCorrect(6000);
}

void WindowMemory::watchScreen(QScreen* screen)
{
    if (screen)
        connect(screen, &QScreen::geometryChanged, this, [this] { onScreensChanged(); });
}

void WindowMemory::scheduleCorrect(int ms)
{
    ++m_pendingCorrections;
    QTimer::singleShot(ms, this, [this] {
        // Counted down before anything else, otherwise the capture() below would be held back by
        // this very correction. After the one at 1700 ms the count is still 1, so recording waits
        // for the one at 6000 ms.
        --m_pendingCorrections;
        if (!m_window || !m_window->isVisible())
            return;
        if (m_window->isMinimized())
            restoreSystemMinimized();
        else if (!correct())
            capture();
    });
}

bool WindowMemory::eventFilter(QObject* object, QEvent* event)
{
    if (!m_window || object != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // Only the first show places the window; a later show leaves it where it is. The capture()
        // that follows gives a layout without a slot its first one.
        if (!m_shownOnce) {
            m_shownOnce = true;
            correct();
        }
        capture();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        capture();
        break;
    case QEvent::WindowStateChange: {
        const bool minimized = m_window->isMinimized();
        // This event also comes for maximising, so m_wasMinimized tells a fresh minimise, which
        // starts the timer that restoreSystemMinimized() reads, from other state changes.
        if (!m_wasMinimized) {
            if (minimized)
                m_minimizedAt.start();
            capture();
        } else if (minimized) {
            capture();
        } else {
            scheduleCorrect(120); // back from minimised
        }
        m_wasMinimized = minimized;
        break;
    }
    default:
        break;
    }
    return false;
}

// The window manager reconfigures the window while the user drags or resizes it with a
// button held; the drag ends when the buttons are released.
bool WindowMemory::nativeEventFilter(const QByteArray& type, void* message, qintptr* result)
{
    Q_UNUSED(result);
    // internalWinId() is 0 until a native window exists, whereas winId() would create one from
    // inside the filter.
    if (!m_window || !m_window->internalWinId() || type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as window managers do with ConfigureNotify,
    // so it is masked off before comparing.
    if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY)
        return false;
    const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
    if (configure->window != m_window->internalWinId())
        return false;
    // A configure event with no button held is not a drag and starts nothing. Once a drag is on,
    // each event pushes the release check back by 100 ms.
    if (m_inMoveLoop || pointerButtonsHeld()) {
        m_inMoveLoop = true;
        m_moveLoopTimer.start();
    }
    return false;
}

// Looks again every 100 ms while a button is held, since a user who pauses in mid-drag causes no
// configure events.
void WindowMemory::checkMoveLoopEnded()
{
    if (pointerButtonsHeld()) {
        m_moveLoopTimer.start();
        return;
    }
    m_inMoveLoop = false;
    m_moveLoopEndedAt.start();
}

} // namespace orvanta::platform
