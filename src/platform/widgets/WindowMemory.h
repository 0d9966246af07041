#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QScreen;
class QWidget;

namespace orvanta::platform {

namespace windowmemory {

// One monitor as seen now, in the order the framework lists the screens.
struct Screen {
    QString name;
    QRect geometry;  // logical
    QRect available; // logical, without panels
    int pw = 0;      // physical size: logical size times the device pixel ratio, rounded
    int ph = 0;
};

// One remembered placement.
struct Slot {
    QString screen; // the monitor's name
    int pw = 0;     // that monitor's physical size
    int ph = 0;
    int x = 0; // top-left relative to that monitor's top-left (logical)
    int y = 0;
    int w = 0; // size (logical); the restored geometry of a maximised window
    int h = 0;
    bool max = false;
    qint64 used = 0; // clock value when it was recorded

    bool samePlace(const Slot& other) const
    {
        return screen == other.screen && pw == other.pw && ph == other.ph && x == other.x && y == other.y
            && w == other.w && h == other.h && max == other.max;
    }
};

// "1920x1080+2560x1440": the sorted physical sizes; position, order and names do not enter it.
QString layoutKey(const QList<Screen>& screens);
// The sorted "name@left,top,pwxph" of every monitor, joined with "|".
QString screenFingerprint(const QList<Screen>& screens);

// Where a correction puts the window: `rect` (position and size), whether it is maximised
// afterwards, and whether a remembered slot decided it.
struct Placement {
    QRect rect;
    bool maximized = false;
    bool fromRecord = false;
};

// The placement for a window now at `current` (maximised or not) on screen `currentIndex`,
// with `slot` remembered for the current layout; no value when the window stays where it is.
std::optional<Placement> placeWindow(const QList<Screen>& screens, int currentIndex, int primaryIndex,
                                     const QRect& current, bool maximized, const std::optional<Slot>& slot);

} // namespace windowmemory

// Remembers where a top-level window sat for each monitor layout (at most 16 layouts, in
// "window-memory.json", saved 800 ms after the last change) and puts it back when the layout
// changes; undoes a minimise that happened while displays changed. Writes a "[winpos]" trail
// into the log. GUI thread only.
class WindowMemory : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    using Slot = windowmemory::Slot;

    WindowMemory(QWidget* window, const QString& path, QObject* parent = nullptr);
    ~WindowMemory() override;

    void load();
    void save() const;

    // Whether a placement is remembered for the current layout.
    bool hasRecord() const;
    // Puts the window where the current layout wants it; true when it moved or resized it.
    bool correct();
    // Records the window's placement for the current layout when the rules allow.
    void capture();
    // Shows again, without activating it, a window that was minimised during a display change.
    bool restoreSystemMinimized();

    // Set by the owner: true while a minimised window must stay minimised (a recording).
    std::function<bool()> keepMinimized;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    void onScreensChanged();
    void watchScreen(QScreen* screen);
    void scheduleCorrect(int ms);
    void checkMoveLoopEnded();
    QList<windowmemory::Screen> currentScreens() const;
    int indexOf(QScreen* screen) const;
    QScreen* windowScreen() const;
    bool settling() const;
    bool draggingNow() const;
    bool userMoved() const;

    QPointer<QWidget> m_window;
    QString m_filePath;
    QHash<QString, Slot> m_slots;
    qint64 m_clock = 0;
    QTimer m_saveTimer;
    // The last save's failure, logged once until a save succeeds or fails otherwise.
    mutable QString m_saveError;
    QTimer m_moveLoopTimer; // while a drag is under way: checks whether the buttons were released
    QString m_lastScreens;
    QElapsedTimer m_screensChangedAt;
    QElapsedTimer m_moveLoopEndedAt;
    QElapsedTimer m_minimizedAt;
    bool m_inMoveLoop = false;
    bool m_wasMinimized = false;
    bool m_shownOnce = false;
    int m_pendingCorrections = 0;
};

} // namespace orvanta::platform
