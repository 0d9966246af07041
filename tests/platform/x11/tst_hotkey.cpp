/*
 * Exercises global hotkeys against an X server, mostly by sending key chords with xdotool and
 * counting the triggered signal, and in one case by handing hand-built xcb events straight to the
 * native event filter. KeyGrabber plays the other program that holds a combination. init() runs
 * before a case and skips it when there is no X server. The cases share one server and one
 * keyboard, so held keys, lock states, grabs and mapping changes have to be put back before a case
 * ends.
 */
#include "platform/x11/InputFactories.h"
#include "platform/x11/X11GlobalHotkey.h"

#include "support/KeyGrabber.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"

#include <QGuiApplication>
#include <QtTest>

#include <memory>

#include <xcb/xcb.h>

using namespace orvanta::platform;
using orvanta::test::KeyGrabber;

namespace {

// Blocks until xdotool exits without running this process's event loop, so hotkeys it causes are
// counted in the wait that follows the call. A program that cannot start or that crashes gives a
// negative result from execute(), hence false.
bool hotkeyXdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Serves for releases too: xcb gives press and release events the same struct, and only
// response_type tells them apart.
xcb_key_press_event_t keyEvent(quint8 type, xcb_window_t root, xcb_keycode_t keycode, quint16 state, quint32 time)
{
    // The braces zero the fields not set below, such as the child window and the pointer position.
    xcb_key_press_event_t event{};
    event.response_type = type;
    event.detail = keycode;
    event.time = time;
    event.root = root;
    event.event = root;
    event.state = state;
    return event;
}

} // namespace

class TestHotkey : public QObject {
    Q_OBJECT
public:
    // The flag is fixed before QtTest calls a case, since init() decides on it each time.
    explicit TestHotkey(bool haveX) : m_haveX(haveX) {}

private slots:
    void init();
    void refusesEmptyAndUnsupportedSequences();
    void firesOncePerPress();
    void heldKeysFireOnce();
    void autoRepeatIsDropped_data();
    void autoRepeatIsDropped();
    void eachObjectHearsOnlyItsOwnCombination();
    void reRegisteringReleasesTheOldCombination();
    void combinationHeldElsewhereIsRefused();
    void followsAChangedKeyboardMapping();

private:
    bool m_haveX;
};

// QSKIP inside init() keeps QtTest from running the case body, so the cases need no check of their
// own.
void TestHotkey::init()
{
    if (!m_haveX)
        QSKIP("Xvfb is not installed");
}

void TestHotkey::refusesEmptyAndUnsupportedSequences()
{
    // A good registration comes first, so that each refusal below also shows what it does to an
    // existing one.
    std::unique_ptr<IGlobalHotkey> hotkey = createGlobalHotkey();
    QVERIFY(hotkey);
    QString error;
    QVERIFY2(hotkey->registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+R")), &error), qPrintable(error));

    // An empty sequence leaves the earlier registration in place.
    QVERIFY(!hotkey->registerHotkey(QKeySequence(), &error));
    QCOMPARE(error, QStringLiteral("没有按下组合键"));
    QVERIFY(hotkey->isRegistered());
    QCOMPARE(hotkey->currentShortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+R")));

    // An unsupported key releases it first.
    QVERIFY(!hotkey->registerHotkey(QKeySequence(Qt::CTRL | Qt::Key_Comma), &error));
    QCOMPARE(error, QStringLiteral("这个键不能用作全局热键（可用字母、数字、F1–F24、空格、方向键和编辑键）"));
    QVERIFY(!hotkey->isRegistered());
    QVERIFY(hotkey->currentShortcut().isEmpty());

    for (const QKeySequence& sequence : {QKeySequence(Qt::Key_Pause), QKeySequence(Qt::SHIFT | Qt::Key_Backtab),
                                         QKeySequence(Qt::Key_Semicolon)}) {
        // Tried without an error pointer first: the argument is optional, and a refusal must cope
        // with having nowhere to write its reason.
        QVERIFY(!hotkey->registerHotkey(sequence));
        QVERIFY(!hotkey->registerHotkey(sequence, &error));
        QCOMPARE(error, QStringLiteral("这个键不能用作全局热键（可用字母、数字、F1–F24、空格、方向键和编辑键）"));
    }
}

// Counts signals across matching, non-matching and lock-modified chords. The counter runs through
// the whole case: 1 after the first chord, still 1 after the wrong ones, 2 with the locks on,
// still 2 after unregistering.
void TestHotkey::firesOncePerPress()
{
    auto hotkey = createGlobalHotkey();
    // Only the first chord counts.
    QVERIFY(hotkey->registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+R, Ctrl+Shift+T"))));
    QSignalSpy fired(hotkey.get(), &IGlobalHotkey::triggered);

    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+r")}));
    QTRY_COMPARE(fired.count(), 1);
    // Other modifiers, or none, are another combination.
    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("r"), QStringLiteral("ctrl+r"),
                     QStringLiteral("ctrl+shift+t")}));
    // A fixed wait, because the count is already 1 and QTRY_COMPARE would succeed at once, before
    // a wrong signal could arrive.
    QTest::qWait(300);
    QCOMPARE(fired.count(), 1);
    // NumLock and CapsLock on do not matter.
    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock"),
                     QStringLiteral("ctrl+shift+r"), QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")}));
    // The chord was sent between two taps of each lock key: the first turns the lock on, the
    // second turns it off again, so later chords see the keyboard as it was.
    QTRY_COMPARE(fired.count(), 2);
    QTest::qWait(300);
    QCOMPARE(fired.count(), 2);

    hotkey->unregisterHotkey();
    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+r")}));
    QTest::qWait(300);
    QCOMPARE(fired.count(), 2);
}

void TestHotkey::heldKeysFireOnce()
{
    auto hotkey = createGlobalHotkey();
    QVERIFY(hotkey->registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+R"))));
    QSignalSpy fired(hotkey.get(), &IGlobalHotkey::triggered);
    QVERIFY(hotkeyXdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+shift+r")}));
    // The key stays down across this wait, so repeats generated by the server reach the hotkey
    // before the release does.
    QTest::qWait(1200); // well past the server's auto-repeat delay
    QVERIFY(hotkeyXdotool({QStringLiteral("keyup"), QStringLiteral("r"), QStringLiteral("keyup"),
                     QStringLiteral("shift+ctrl")}));
    QTRY_COMPARE(fired.count(), 1);
    QTest::qWait(200);
    QCOMPARE(fired.count(), 1);
    // The next press after the release fires again.
    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+r")}));
    QTRY_COMPARE(fired.count(), 2);
}

// Rows describe one key's events in order; "p600" is a press at server time 600. What separates a
// repeat from a new press is whether a release came between, and whether that release carries the
// same time as the press after it.
void TestHotkey::autoRepeatIsDropped_data()
{
    // Each event: "p" (press) or "r" (release) and its server time.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("expected");
    // Presses at 600 and 630 follow with no release since 100, so the key is still down and only
    // the first counts.
    QTest::newRow("detectable auto-repeat") << QStringList{"p100", "p600", "p630", "r700"} << 1;
    // Here each repeat is a release and a press with equal times (600/600, 630/630), which must
    // not count as letting go.
    QTest::newRow("release/press pairs") << QStringList{"p100", "r600", "p600", "r630", "p630", "r700"} << 1;
    // The release at 200 and the press at 300 differ in time, so this is a second press.
    QTest::newRow("two real presses") << QStringList{"p100", "r200", "p300", "r400"} << 2;
}

// Bypasses the server's own repeat, so both forms of auto-repeat can be played with exact times,
// whichever form the server would send.
void TestHotkey::autoRepeatIsDropped()
{
    QFETCH(QStringList, events);
    QFETCH(int, expected);
    X11GlobalHotkey hotkey;
    QVERIFY(hotkey.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+R"))));
    QSignalSpy fired(&hotkey, &IGlobalHotkey::triggered);
    KeyGrabber x;
    // Events carry keycodes, not letters, so the code for r is looked up on the running server.
    const xcb_keycode_t r = x.keycode('r');
    const quint16 state = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    for (const QString& step : events) {
        const bool press = step.startsWith(QLatin1Char('p'));
        xcb_key_press_event_t event = keyEvent(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, x.root(), r, state,
                                               step.mid(1).toUInt());
        const bool consumed = hotkey.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
        // A press of the combination is swallowed even when it is a dropped repeat; a release is
        // passed on.
        QCOMPARE(consumed, press);
    }
    // Compared without waiting: the signal has to be emitted inside the filter call itself.
    QCOMPARE(fired.count(), expected);
}

void TestHotkey::eachObjectHearsOnlyItsOwnCombination()
{
    auto first = createGlobalHotkey();
    auto second = createGlobalHotkey();
    // The casts rely on the factory building X11GlobalHotkey objects here; they are needed to
    // reach hotkeyId().
    auto* a = static_cast<X11GlobalHotkey*>(first.get());
    auto* b = static_cast<X11GlobalHotkey*>(second.get());
    // Ids grow in order of creation, so two live objects do not share one.
    QVERIFY(b->hotkeyId() > a->hotkeyId());
    QVERIFY(first->registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+R"))));
    QVERIFY(second->registerHotkey(QKeySequence(QStringLiteral("Ctrl+Alt+X"))));
    QSignalSpy firstFired(first.get(), &IGlobalHotkey::triggered);
    QSignalSpy secondFired(second.get(), &IGlobalHotkey::triggered);
    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+x")}));
    QTRY_COMPARE(secondFired.count(), 1);
    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+r")}));
    QTRY_COMPARE(firstFired.count(), 1);
    // Leaves time for a stray signal from the wrong object before both counts are checked once
    // more.
    QTest::qWait(200);
    QCOMPARE(firstFired.count(), 1);
    QCOMPARE(secondFired.count(), 1);
}

void TestHotkey::reRegisteringReleasesTheOldCombination()
{
    X11GlobalHotkey hotkey;
    const int id = hotkey.hotkeyId();
    QVERIFY(hotkey.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+P"))));
    QVERIFY(hotkey.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+M"))));
    // The id belongs to the object, not to the combination, and survives a change of keys.
    QCOMPARE(hotkey.hotkeyId(), id);
    QSignalSpy fired(&hotkey, &IGlobalHotkey::triggered);
    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+p"), QStringLiteral("ctrl+shift+m")}));
    QTRY_COMPARE(fired.count(), 1);
    // The old combination is free again, for this process and for other programs.
    X11GlobalHotkey other;
    QVERIFY(other.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+P"))));
    // Must come before the KeyGrabber below, because X refuses a key and modifier combination on a
    // window where another client already holds it.
    other.unregisterHotkey();
    KeyGrabber x;
    QVERIFY(x.grab('p', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
}

void TestHotkey::combinationHeldElsewhereIsRefused()
{
    // X11's reason in the user's words: no Windows function, no X error code.
    const QString expected = QStringLiteral("X11 报告这个组合已被另一个程序抓取");
    {
        KeyGrabber other;
        // Mod1 is the modifier that Alt stands on here, so this is the same combination as
        // Ctrl+Alt+H below.
        QVERIFY(other.grab('h', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
        X11GlobalHotkey hotkey;
        QString error;
        QVERIFY(!hotkey.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Alt+H")), &error));
        QCOMPARE(error, expected);
        QVERIFY(!hotkey.isRegistered());
    } // the other program quits: its grab goes with it

    // The X server ends the other program's grab when it reads that connection's close, which
    // may come after our request on ours.
    X11GlobalHotkey first;
    QString error;
    // The macro evaluates its expression anew on each try, so registration is attempted again
    // until the grab is gone or ten seconds pass.
    QTRY_VERIFY2_WITH_TIMEOUT(first.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Alt+H")), &error), qPrintable(error), 10000);
    // Within this process the same combination is refused as well.
    X11GlobalHotkey second;
    QVERIFY(!second.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Alt+H")), &error));
    QCOMPARE(error, expected);
    QSignalSpy fired(&first, &IGlobalHotkey::triggered);
    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+h")}));
    QTRY_COMPARE(fired.count(), 1);
    first.unregisterHotkey();
    // Succeeds without a retry: both objects send over Qt's one connection, and the server handles
    // a connection's requests in order.
    QVERIFY(second.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Alt+H")), &error));
}

// The keyboard's table is read once and kept: a key given to the keyboard later (here F20, which
// Xvfb's keyboard lacks, on the spare keycode 248) is seen once the server announces it.
void TestHotkey::followsAChangedKeyboardMapping()
{
    // xmodmap is a separate client and changes the mapping for the whole server, not just for this
    // process.
    const auto xmodmap = [](const QString& expression) {
        return QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), expression}) == 0;
    };
    X11GlobalHotkey hotkey;
    QString error;
    QVERIFY(!hotkey.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+F20")), &error));
    // A different reason from the one for unsupported keys: F20 is an allowed hotkey, but no
    // keycode carries it yet.
    QCOMPARE(error, QStringLiteral("当前键盘上没有这个键"));
    QVERIFY(xmodmap(QStringLiteral("keycode 248 = F20")));
    // The announcement reaches this process through its event queue, a moment after xmodmap ends.
    QTRY_VERIFY2(hotkey.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+F20")), &error), qPrintable(error));
    QSignalSpy fired(&hotkey, &IGlobalHotkey::triggered);
    QVERIFY(hotkeyXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F20")}));
    QTRY_COMPARE(fired.count(), 1);
    // The hotkey is let go while keycode 248 still means F20; the empty mapping afterwards takes
    // the key off the shared keyboard again.
    hotkey.unregisterHotkey();
    QVERIFY(xmodmap(QStringLiteral("keycode 248 =")));
}

// The hotkeys live on Qt's own X connection.
ORVANTA_XVFB_IF_INSTALLED_TEST_MAIN(TestHotkey)

#include "tst_hotkey.moc"
