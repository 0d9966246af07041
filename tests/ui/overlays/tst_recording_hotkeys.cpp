// The in-recording hotkeys on a real X server: held only between arm() and disarm(), each
// combination firing its own action, and combinations another program holds reported as values.
#include "platform/x11/InputFactories.h"
#include "ui/overlays/RecordingHotkeys.h"

#include "support/KeyGrabber.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"

#include <QGuiApplication>
#include <QtTest>

using namespace orvanta;
using Action = RecordingHotkeys::Action;
using services::RecordingState;

namespace {

// Drives RecordingHotkeys from both sides on an X server: xdotool types the combinations, and a
// rival KeyGrabber tries to take them. A failed rival grab shows that a combination is held, a
// successful one that it has been let go. The cases cover the fixed tables, arming and disarming,
// the signal each combination fires, a combination already taken elsewhere, and a factory that
// gives no hotkey. ORVANTA_DEV selects the combinations, so a test sets it before it builds and
// arms its object.
bool xdotoolKey(const QString& keys) { return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}) == 0; }

// Whether another program could take the combination now (it lets go again at once).
bool freeForOthers(const QString& keys)
{
    test::KeyGrabber other;
    return other.grab(QKeySequence(keys));
}

// In the order of allActions(), which tables() relies on when it compares the two lists.
const QStringList kNormalKeys{"Ctrl+Shift+P", "Ctrl+Shift+M", "Ctrl+Shift+A", "Ctrl+Alt+X", "Ctrl+Alt+H", "Ctrl+Alt+C"};

} // namespace

class TestRecordingHotkeys : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingHotkeys(bool haveX) : m_haveX(haveX) {}

private slots:
    void init();
    void tables();
    void heldOnlyWhileArmed();
    void keysFireTheirAction_data();
    void keysFireTheirAction();
    void heldCombinationIsAFailureValue();
    void actionWithoutHotkeyIsSkipped();

private:
    bool m_haveX;
};

// Qt Test runs this before every test function and every data row, so a skip here covers them all,
// and a development mode set by one row does not leak into the next.
void TestRecordingHotkeys::init()
{
    if (!m_haveX)
        QSKIP("Xvfb or xdotool is not installed");
    qunsetenv("ORVANTA_DEV");
}

void TestRecordingHotkeys::tables()
{
    QCOMPARE(RecordingHotkeys::allActions(), (QList<Action>{Action::Pause, Action::Mark, Action::Annotate, Action::Cut,
                                                             Action::Highlight, Action::CaptionToggle}));
    QStringList texts;
    for (const Action action : RecordingHotkeys::allActions())
        texts << QString::fromLatin1(RecordingHotkeys::sequenceFor(action));
    QCOMPARE(texts, kNormalKeys);
    // One past the six actions, numbered 0 to 5: an unknown action gives an empty text.
    QCOMPARE(QString::fromLatin1(RecordingHotkeys::sequenceFor(Action(6))), QString());
    QVERIFY(!RecordingHotkeys::shouldBeArmed(RecordingState::Idle));
    QVERIFY(!RecordingHotkeys::shouldBeArmed(RecordingState::Starting));
    QVERIFY(RecordingHotkeys::shouldBeArmed(RecordingState::Recording));
    QVERIFY(RecordingHotkeys::shouldBeArmed(RecordingState::Paused));
    QVERIFY(!RecordingHotkeys::shouldBeArmed(RecordingState::Stopping));
}

void TestRecordingHotkeys::heldOnlyWhileArmed()
{
    {
        RecordingHotkeys hotkeys;
        QVERIFY(hotkeys.isSupported());
        for (const QString& keys : kNormalKeys)
            QVERIFY2(freeForOthers(keys), qPrintable(keys));

        QVERIFY(hotkeys.arm().isEmpty());
        QVERIFY(hotkeys.isArmed());
        for (const Action action : RecordingHotkeys::allActions())
            QVERIFY(hotkeys.isRegistered(action));
        for (const QString& keys : kNormalKeys)
            QVERIFY2(!freeForOthers(keys), qPrintable(keys));
        // A second arm registers nothing again (a registration would fail against our own grab).
        QVERIFY(hotkeys.arm().isEmpty());

        hotkeys.disarm();
        // The second call checks that disarming twice does no harm.
        hotkeys.disarm();
        for (const QString& keys : kNormalKeys)
            QVERIFY2(freeForOthers(keys), qPrintable(keys));
        QSignalSpy paused(&hotkeys, &RecordingHotkeys::pauseRequested);
        QVERIFY(xdotoolKey(QStringLiteral("ctrl+shift+p")));
        // A signal that must not come cannot be waited for, so the key press gets a fixed time to
        // arrive.
        QTest::qWait(300);
        QCOMPARE(paused.count(), 0);

        // Armed again so that the destructor has grabs to release at the end of this block.
        QVERIFY(hotkeys.arm().isEmpty());
        QVERIFY(!freeForOthers(QStringLiteral("Ctrl+Shift+P")));
    } // destroyed while armed
    QVERIFY(freeForOthers(QStringLiteral("Ctrl+Shift+P")));
}

void TestRecordingHotkeys::keysFireTheirAction_data()
{
    QTest::addColumn<bool>("dev");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("action");
    // Same order as the actions, because the row's index serves as the action number.
    const QStringList xdotool{"ctrl+shift+p", "ctrl+shift+m", "ctrl+shift+a", "ctrl+alt+x", "ctrl+alt+h", "ctrl+alt+c"};
    for (int i = 0; i < xdotool.size(); ++i)
        QTest::newRow(qPrintable(xdotool.at(i))) << false << xdotool.at(i) << i;
    QTest::newRow("dev pause") << true << "ctrl+alt+shift+p" << int(Action::Pause);
    QTest::newRow("dev caption") << true << "ctrl+alt+shift+c" << int(Action::CaptionToggle);
}

void TestRecordingHotkeys::keysFireTheirAction()
{
    QFETCH(bool, dev);
    QFETCH(QString, keys);
    QFETCH(int, action);
    if (dev)
        qputenv("ORVANTA_DEV", "1");
    RecordingHotkeys hotkeys;
    // The position in this list is the action number, so a new action needs its spy at the
    // matching place.
    const QList<QSignalSpy*> spies{new QSignalSpy(&hotkeys, &RecordingHotkeys::pauseRequested),
                                   new QSignalSpy(&hotkeys, &RecordingHotkeys::markRequested),
                                   new QSignalSpy(&hotkeys, &RecordingHotkeys::annotateRequested),
                                   new QSignalSpy(&hotkeys, &RecordingHotkeys::cutRequested),
                                   new QSignalSpy(&hotkeys, &RecordingHotkeys::highlightRequested),
                                   new QSignalSpy(&hotkeys, &RecordingHotkeys::captionToggleRequested)};
    // Declared after hotkeys, so the spies are deleted before the object they watch, also when a
    // failed check returns early.
    const auto cleanup = qScopeGuard([&] { qDeleteAll(spies); });
    QVERIFY(hotkeys.arm().isEmpty());
    QVERIFY(xdotoolKey(keys));
    QTRY_COMPARE(spies.at(action)->count(), 1);
    // Leaves time for a repeated or wrong signal to show up before the counts are compared.
    QTest::qWait(200);
    for (int i = 0; i < spies.size(); ++i)
        QCOMPARE(spies.at(i)->count(), i == action ? 1 : 0);
    // sequenceFor() gives the plain combination in development mode too, so for pause this asks
    // for Ctrl+Shift+P while Ctrl+Alt+Shift+P is held.
    if (dev) {
        // The plain combination is not ours in development mode.
        QVERIFY(freeForOthers(RecordingHotkeys::sequenceFor(Action(action))));
    }
}

void TestRecordingHotkeys::heldCombinationIsAFailureValue()
{
    qputenv("ORVANTA_DEV", "1");
    test::KeyGrabber other;
    QVERIFY(other.grab(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+M"))));
    RecordingHotkeys hotkeys;
    const QList<RecordingHotkeys::Failure> failures = hotkeys.arm();
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().action, Action::Mark);
    QCOMPARE(failures.first().sequence, QStringLiteral("Ctrl+Alt+Shift+M"));
    QCOMPARE(failures.first().error, QStringLiteral("X11 报告这个组合已被另一个程序抓取"));
    QVERIFY(!hotkeys.isRegistered(Action::Mark));
    // The others work all the same.
    QVERIFY(hotkeys.isRegistered(Action::Annotate));
    QSignalSpy annotate(&hotkeys, &RecordingHotkeys::annotateRequested);
    QVERIFY(xdotoolKey(QStringLiteral("ctrl+alt+shift+a")));
    QTRY_COMPARE(annotate.count(), 1);
    // Armed stays set: no retry before a disarm.
    QVERIFY(hotkeys.arm().isEmpty());
    hotkeys.disarm();
    // The rival still holds its combination, so the fresh attempt fails for that one action again.
    // The empty list from the repeated arm() above therefore does not mean that every combination
    // is held.
    QCOMPARE(hotkeys.arm().size(), 1);
}

void TestRecordingHotkeys::actionWithoutHotkeyIsSkipped()
{
    int made = 0;
    // Called once for each action, in action order, while the object is being built. The count is
    // compared before it goes up, so calls 0 to 2 give real hotkeys, call 3 gives null for Cut,
    // and calls 4 and 5 give real ones again.
    RecordingHotkeys hotkeys([&made]() -> std::unique_ptr<platform::IGlobalHotkey> {
        if (made++ == int(Action::Cut))
            return nullptr;
        return platform::createGlobalHotkey();
    });
    QCOMPARE(made, 6);
    QVERIFY(hotkeys.isSupported());
    // An action without a hotkey is passed over and not listed as a failure; its combination stays
    // free for others.
    QVERIFY(hotkeys.arm().isEmpty());
    QVERIFY(!hotkeys.isRegistered(Action::Cut));
    QVERIFY(hotkeys.isRegistered(Action::Highlight));
    QVERIFY(freeForOthers(QStringLiteral("Ctrl+Alt+X")));
    QVERIFY(!freeForOthers(QStringLiteral("Ctrl+Alt+H")));

    // With an empty factory there is nothing to register: arm() reports no failures, so only
    // isSupported() and isRegistered() tell that no hotkey works.
    RecordingHotkeys none{RecordingHotkeys::Factory()};
    QVERIFY(!none.isSupported());
    QVERIFY(none.arm().isEmpty());
    QVERIFY(!none.isRegistered(Action::Pause));
}

// The hotkeys live on Qt's own X connection.
ORVANTA_XVFB_IF_INSTALLED_TEST_MAIN(TestRecordingHotkeys)

#include "tst_recording_hotkeys.moc"
