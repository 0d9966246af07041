/*
 * Checks the keyboard and mouse hooks on a private Xvfb server with xdotool as the source of
 * input, and the translation of X keysyms into virtual keys and labels. initTestCase() brings the
 * server up and sets m_haveX as its last step; the live cases skip without it, while the
 * translation table and the failing install run regardless. A live case installs a hook, attaches
 * a signal spy, sends input and waits for the count. The server's keyboard and pointer are shared,
 * so a key pressed in one case must be released there.
 */
#include "platform/x11/InputFactories.h"
#include "platform/x11/KeyNames.h"

#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QtTest>

#include <memory>

#include <xcb/xcb.h>

using namespace orvanta::platform;

namespace {

// Returns once xdotool has exited, which says nothing about whether a hook has reported the input
// yet; callers wait on their spy afterwards.
bool inputXdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The spy keeps signal arguments as QVariants, so the struct is unpacked here. The index must lie
// below the spy's count, which is why the cases wait for the count before they read.
KeyEventInfo keyAt(const QSignalSpy& spy, int i) { return spy.at(i).at(0).value<KeyEventInfo>(); }
MouseClickInfo clickAt(const QSignalSpy& spy, int i) { return spy.at(i).at(0).value<MouseClickInfo>(); }

} // namespace

class TestInputHooks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keyNames_data();
    void keyNames();
    void keyPressesArriveWithLabelsAndModifiers();
    void heldKeyIsReportedOnce();
    void modifierHeldBeforeInstallCounts();
    void clicksArriveWithButtonAndPosition();
    void oneInstalledInstancePerKind();
    void installFailsWithoutDisplay();
    void cleanupTestCase();

private:
    // Declared before m_xvfb and therefore destroyed after it, so the environment outlives the
    // server object.
    std::unique_ptr<orvanta::test::TestEnv> m_env;
    orvanta::test::XvfbServer m_xvfb;
    bool m_haveX = false;
    // An X server resets when its last client leaves and refuses connections meanwhile; the
    // hooks come and go between cases, so this client stays for the whole run.
    xcb_connection_t* m_keepServer = nullptr;
};

// A missing tool and a broken one are treated differently: without Xvfb or xdotool the live cases
// skip, but an Xvfb that is present and does not start fails the run.
void TestInputHooks::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return; // the live cases skip
    QString error;
    QVERIFY2(m_xvfb.start(&error), qPrintable(error));
    m_keepServer = xcb_connect(nullptr, nullptr);
    // xcb_connect() returns an object even on failure, so the error state has to be asked for; a
    // null check would not show it.
    QVERIFY(!xcb_connection_has_error(m_keepServer));
    m_haveX = true;
}

// Runs before the members are destroyed, so this client leaves while the server object still
// exists. The pointer is null when the tools were missing.
void TestInputHooks::cleanupTestCase()
{
    if (m_keepServer)
        xcb_disconnect(m_keepServer);
}

// Each row names the keysym without Shift, the one with Shift (0 where the row gives none), and
// the three answers expected for the key.
void TestInputHooks::keyNames_data()
{
    // X keysyms at levels 1 and 2 → virtual key, label, modifier key.
    QTest::addColumn<quint32>("base");
    QTest::addColumn<quint32>("shifted");
    QTest::addColumn<uint>("vk");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("modifier");
    // Both letter cases lead to one virtual key: 0x61 and 0x41 give 0x41, which is labelled with
    // the capital.
    QTest::newRow("a") << 0x61u << 0x41u << 0x41u << "A" << false;
    QTest::newRow("7") << 0x37u << 0x26u << 0x37u << "7" << false;
    QTest::newRow("F13") << 0xffcau << 0xffcau << 124u << "F13" << false;
    // The digit sits on the second level: 0xff9d alone is the key's navigation meaning, while
    // 0xffb5 is keypad 5, so the shifted keysym has to decide. The decimal key below works the
    // same way.
    QTest::newRow("keypad 5") << 0xff9du << 0xffb5u << 101u << "Num 5" << false;
    QTest::newRow("keypad decimal") << 0xff9fu << 0xffaeu << 110u << "Num ." << false;
    QTest::newRow("keypad multiply") << 0xffaau << 0xffaau << 106u << "Num *" << false;
    QTest::newRow("Return") << 0xff0du << 0u << 13u << "Enter" << false;
    QTest::newRow("Left") << 0xff51u << 0u << 37u << "←" << false;
    QTest::newRow("Print") << 0xff61u << 0u << 44u << "PrtSc" << false;
    QTest::newRow("semicolon") << 0x3bu << 0x3au << 186u << ";" << false;
    QTest::newRow("backslash") << 0x5cu << 0x7cu << 220u << "\\" << false;
    QTest::newRow("grave") << 0x60u << 0x7eu << 192u << "`" << false;
    // Left and right modifiers keep separate virtual keys but share a label, so 163 still reads
    // "Ctrl".
    QTest::newRow("Control_R") << 0xffe4u << 0u << 163u << "Ctrl" << true;
    QTest::newRow("Shift_L") << 0xffe1u << 0u << 160u << "Shift" << true;
    // AltGr has a keysym of its own, apart from the two Alt keys, yet has to count as the right
    // Alt.
    QTest::newRow("AltGr") << 0xfe03u << 0u << 165u << "Alt" << true;
    QTest::newRow("Super_L") << 0xffebu << 0u << 91u << "Win" << true;
    // A key can be known and still have no label: 19 comes back with empty text.
    QTest::newRow("Pause has no label") << 0xff13u << 0u << 19u << "" << false;
    // An unknown keysym gives 0, and 0 in turn must give an empty label and no modifier.
    QTest::newRow("unknown keysym") << 0x1000e9u << 0u << 0u << "" << false;
}

void TestInputHooks::keyNames()
{
    QFETCH(quint32, base);
    QFETCH(quint32, shifted);
    QFETCH(uint, vk);
    QFETCH(QString, label);
    QFETCH(bool, modifier);
    // The three checks form a chain: once the virtual key matches, label and modifier flag are
    // looked up from that number alone, not from the keysyms.
    QCOMPARE(virtualKeyForKeysyms(base, shifted), vk);
    QCOMPARE(keyLabelForVirtualKey(vk), label);
    QCOMPARE(isModifierVirtualKey(vk), modifier);
}

void TestInputHooks::keyPressesArriveWithLabelsAndModifiers()
{
    if (!m_haveX)
        QSKIP("Xvfb or xdotool is not installed");
    auto hook = createKeyboardHook();
    QString error;
    QVERIFY2(hook->install(&error), qPrintable(error));
    QSignalSpy keys(hook.get(), &IKeyboardHook::keyPressed);

    QVERIFY(inputXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+s")}));
    // One chord is three presses, reported in the order they went down: Ctrl, Shift, S.
    QTRY_COMPARE(keys.count(), 3);
    QCOMPARE(keyAt(keys, 0).label, QStringLiteral("Ctrl"));
    QVERIFY(keyAt(keys, 0).isModifierKey);
    QCOMPARE(keyAt(keys, 1).label, QStringLiteral("Shift"));
    QVERIFY(keyAt(keys, 1).isModifierKey);
    // The modifiers are those held before the press, so Shift's own event lists Ctrl but not
    // Shift.
    QCOMPARE(keyAt(keys, 1).modifiers, int(Qt::ControlModifier));
    const KeyEventInfo s = keyAt(keys, 2);
    QCOMPARE(s.label, QStringLiteral("S"));
    QCOMPARE(s.virtualKey, 0x53u);
    QVERIFY(!s.isModifierKey);
    QCOMPARE(s.modifiers, int(Qt::ControlModifier | Qt::ShiftModifier));

    // Releases are not reported, and modifiers let go of no longer count.
    QVERIFY(inputXdotool({QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("Return"), QStringLiteral("Left"),
                     QStringLiteral("semicolon"), QStringLiteral("space"), QStringLiteral("F5")}));
    // Three presses from the chord plus six single keys make nine; a reported release would push
    // the count past that.
    QTRY_COMPARE(keys.count(), 9);
    const QStringList expected{"A", "Enter", "←", ";", "Space", "F5"};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(keyAt(keys, 3 + i).label, expected.at(i));
        // Zero here shows that Ctrl and Shift from the chord were dropped again, although their
        // releases caused no signal.
        QCOMPARE(keyAt(keys, 3 + i).modifiers, 0);
    }

    hook->uninstall();
    QVERIFY(!hook->isInstalled());
    QVERIFY(inputXdotool({QStringLiteral("key"), QStringLiteral("b")}));
    // Nothing is expected to arrive, so there is no count to wait for and a fixed pause has to do.
    QTest::qWait(300);
    QCOMPARE(keys.count(), 9);
}

void TestInputHooks::heldKeyIsReportedOnce()
{
    if (!m_haveX)
        QSKIP("Xvfb or xdotool is not installed");
    auto hook = createKeyboardHook();
    QVERIFY(hook->install());
    QSignalSpy keys(hook.get(), &IKeyboardHook::keyPressed);
    QVERIFY(inputXdotool({QStringLiteral("keydown"), QStringLiteral("x")}));
    QTest::qWait(1200); // well past the server's auto-repeat delay
    QVERIFY(inputXdotool({QStringLiteral("keyup"), QStringLiteral("x")}));
    // Read after the release, so repeats from the whole hold would already be on their way to the
    // spy.
    QTRY_COMPARE(keys.count(), 1);
    QVERIFY(inputXdotool({QStringLiteral("key"), QStringLiteral("x")}));
    QTRY_COMPARE(keys.count(), 2);
    QTest::qWait(200);
    // The second press counts because the release in between ended the hold; the pause before this
    // line catches a late extra report.
    QCOMPARE(keys.count(), 2);
    QCOMPARE(keyAt(keys, 1).label, QStringLiteral("X"));
}

void TestInputHooks::modifierHeldBeforeInstallCounts()
{
    if (!m_haveX)
        QSKIP("Xvfb or xdotool is not installed");
    // Pressed while no hook is installed, so no press event tells the hook about it; it has to
    // learn at install or from the next event that Ctrl is down.
    QVERIFY(inputXdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")}));
    auto hook = createKeyboardHook();
    QVERIFY(hook->install());
    QSignalSpy keys(hook.get(), &IKeyboardHook::keyPressed);
    QVERIFY(inputXdotool({QStringLiteral("key"), QStringLiteral("s")}));
    // Exactly one: the Ctrl already held is not reported as a press of its own, only as a modifier
    // on S.
    QTRY_COMPARE(keys.count(), 1);
    QCOMPARE(keyAt(keys, 0).label, QStringLiteral("S"));
    QCOMPARE(keyAt(keys, 0).modifiers, int(Qt::ControlModifier));
    // Once that Ctrl goes up it no longer counts.
    QVERIFY(inputXdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")}));
    QVERIFY(inputXdotool({QStringLiteral("key"), QStringLiteral("t")}));
    QTRY_COMPARE(keys.count(), 2);
    QCOMPARE(keyAt(keys, 1).label, QStringLiteral("T"));
    QCOMPARE(keyAt(keys, 1).modifiers, 0);
}

void TestInputHooks::clicksArriveWithButtonAndPosition()
{
    if (!m_haveX)
        QSKIP("Xvfb or xdotool is not installed");
    auto hook = createMouseHook();
    QString error;
    QVERIFY2(hook->install(&error), qPrintable(error));
    QSignalSpy clicks(hook.get(), &IMouseHook::mouseClicked);
    // The wheel (4 to 7) is never reported; the side buttons are Other.
    QVERIFY(inputXdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("click"),
                     QStringLiteral("1"), QStringLiteral("click"), QStringLiteral("4"), QStringLiteral("click"),
                     QStringLiteral("5"), QStringLiteral("click"), QStringLiteral("3"), QStringLiteral("click"),
                     QStringLiteral("6"), QStringLiteral("click"), QStringLiteral("7"), QStringLiteral("click"),
                     QStringLiteral("2"), QStringLiteral("click"), QStringLiteral("8")}));
    // Eight clicks go out in the order 1, 4, 5, 3, 6, 7, 2, 8. Without the wheel buttons 1, 3, 2
    // and 8 remain, which gives the order of the expected list.
    QTRY_COMPARE(clicks.count(), 4);
    const QList<MouseClickInfo::Button> expected{MouseClickInfo::Left, MouseClickInfo::Right, MouseClickInfo::Middle,
                                                 MouseClickInfo::Other};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(clickAt(clicks, i).button, expected.at(i));
        QCOMPARE(clickAt(clicks, i).pos, QPoint(100, 200));
    }
    QVERIFY(inputXdotool({QStringLiteral("mousemove"), QStringLiteral("640"), QStringLiteral("10"), QStringLiteral("click"),
                     QStringLiteral("1")}));
    QTRY_COMPARE(clicks.count(), 5);
    // A second place shows that the position is taken anew for a click and not kept from the first
    // one.
    QCOMPARE(clickAt(clicks, 4).pos, QPoint(640, 10));
}

// Keyboard and mouse have separate slots: one hook of each kind can be installed side by side, but
// a second of the same kind is refused until the holder uninstalls or is destroyed.
void TestInputHooks::oneInstalledInstancePerKind()
{
    if (!m_haveX)
        QSKIP("Xvfb or xdotool is not installed");
    auto keyboard = createKeyboardHook();
    auto otherKeyboard = createKeyboardHook();
    auto mouse = createMouseHook();
    auto otherMouse = createMouseHook();
    QVERIFY(keyboard->install());
    QVERIFY(keyboard->install()); // already installed: true at once
    QVERIFY(mouse->install());
    QString error;
    QVERIFY(!otherKeyboard->install(&error));
    QCOMPARE(error, QStringLiteral("已有其它键盘 hook 实例处于安装状态"));
    QVERIFY(!otherMouse->install(&error));
    QCOMPARE(error, QStringLiteral("已有其它鼠标 hook 实例处于安装状态"));
    QVERIFY(!otherKeyboard->isInstalled());

    keyboard->uninstall();
    keyboard->uninstall(); // safe twice
    mouse.reset();         // the destructor uninstalls
    QVERIFY2(otherKeyboard->install(&error), qPrintable(error));
    QVERIFY2(otherMouse->install(&error), qPrintable(error));
    QSignalSpy clicks(otherMouse.get(), &IMouseHook::mouseClicked);
    QVERIFY(inputXdotool({QStringLiteral("click"), QStringLiteral("3")}));
    // Taking over the slot is not enough; the new holder must really receive clicks.
    QTRY_COMPARE(clicks.count(), 1);
}

void TestInputHooks::installFailsWithoutDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    // The name has no display number after the colon, so it fails while being parsed and no server
    // is contacted. This lets the case run without Xvfb as well.
    qputenv("DISPLAY", ":no-such-display");
    auto keyboard = createKeyboardHook();
    auto mouse = createMouseHook();
    QString keyboardError;
    QString mouseError;
    // The results are stored rather than checked here, because a failing QVERIFY returns at once
    // and would leave the bad DISPLAY in place for the rest of the run.
    const bool keyboardInstalled = keyboard->install(&keyboardError);
    const bool mouseInstalled = mouse->install(&mouseError);
    qputenv("DISPLAY", display);
    QVERIFY(!keyboardInstalled && !mouseInstalled);
    // The reason in the user's words: no Windows function, no X error code.
    QCOMPARE(keyboardError, QStringLiteral("无法监听键盘：DISPLAY 环境变量无法解析"));
    QCOMPARE(mouseError, QStringLiteral("无法监听鼠标点击：DISPLAY 环境变量无法解析"));
    // A failed install leaves the slot free.
    if (m_haveX)
        QVERIFY(keyboard->install());
}

// Only a QCoreApplication is created, which opens no X connection, so the hooks have to work
// without one from Qt.
QTEST_GUILESS_MAIN(TestInputHooks)
#include "tst_inputhooks.moc"
