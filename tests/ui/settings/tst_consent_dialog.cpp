// The recording consent dialog on its own under Xvfb: one answer only whatever the route, Enter
// and Escape deny, the countdown denies, and the client's name is text.

#include "ui/settings/AiRecordConsentDialog.h"

#include "SettingsTestKit.h"
#include "support/XvfbTestMain.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;
using Answer = AiRecordConsentDialog::Answer;

// Every test makes its own dialog with new and finishes it with an answer, because the dialog
// deletes itself on closing. Four of the five keep a QPointer to it and wait for that to clear
// before they return. Controls are found by object name, so renaming one in the dialog gives a
// null pointer here.
class TestConsentDialog : public QObject {
    Q_OBJECT
private slots:
    void namesAndBody_data();
    void namesAndBody();
    void timeoutLabel_data();
    void timeoutLabel();
    void oneAnswerPerRoute_data();
    void oneAnswerPerRoute();
    void countdownDenies();
    void longHostileNameKeepsTheButtonsOnScreen();
};

void TestConsentDialog::namesAndBody_data()
{
    // QtTest pairs this function with namesAndBody() through the "_data" suffix. "client" is the
    // raw name given to the constructor, "title" the exact text that the title label must then
    // show.
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("title");
    // The client's name is set apart (U+2068 … U+2069), so that it cannot reorder the question.
    const auto isolated = [](const QString& name) { return QChar(0x2068) + name + QChar(0x2069); };
    QTest::newRow("named") << "codex" << isolated("codex") + " 想开始录屏";
    QTest::newRow("trimmed") << "  cursor \t" << isolated("cursor") + " 想开始录屏";
    QTest::newRow("blank") << "   " << "AI 客户端 想开始录屏";
    QTest::newRow("markup") << "<img src=x><b>boss</b>" << isolated("<img src=x><b>boss</b>") + " 想开始录屏";
    // U+202E, U+200F and U+202C only steer text direction. They are dropped, not shown or
    // replaced, so just "evil" stays between the isolates.
    QTest::newRow("direction marks") << QString::fromUtf16(u"\u202e\u200fevil\u202c") << isolated("evil") + " 想开始录屏";
    // Nothing visible is no requester: the question names the AI client in general.
    QTest::newRow("zero-width only") << QString::fromUtf16(u"\u200b\u200c\u200d\u2060\ufeff") << "AI 客户端 想开始录屏";
    // Blanks must be trimmed after the invisible characters are gone, since they also stand
    // between them. U+E0041 lies outside the BMP and arrives as two UTF-16 units, so a filter
    // looking at single QChars would not recognise it.
    QTest::newRow("invisibles and blanks") << QString::fromUtf16(u" \u200b\u00ad \U000E0041\u2069 ") << "AI 客户端 想开始录屏";
    QTest::newRow("zero-width inside") << QString::fromUtf16(u"co\u200bdex\ufeff") << isolated("codex") + " 想开始录屏";
}

void TestConsentDialog::namesAndBody()
{
    QFETCH(QString, client);
    QFETCH(QString, title);
    auto* dialog = new AiRecordConsentDialog(client, QStringLiteral(" recording_start "));
    QPointer<AiRecordConsentDialog> guard(dialog);
    auto* titleLabel = child<QLabel>(dialog, "aiRecordConsentTitle");
    QCOMPARE(titleLabel->text(), title);
    // text() returns the same string whatever the format. Only this check shows that the "markup"
    // row is not rendered: a QLabel left at its default, AutoText, could take the name for rich
    // text.
    QCOMPARE(titleLabel->textFormat(), Qt::PlainText);
    // The blanks around the tool name survive in the body, whereas those around the client's name
    // are trimmed.
    QVERIFY(child<QLabel>(dialog, "aiRecordConsentBody")->text().endsWith(QStringLiteral("（调用： recording_start ）")));
    QCOMPARE(child<QLabel>(dialog, "aiRecordConsentCountdown")->text(), QStringLiteral("60 秒内不选择视为拒绝"));
    QVERIFY(!dialog->isModal());
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    // The dialog was never shown, so answering must destroy it even without a visible window to
    // close.
    dialog->answer(Answer::Deny);
    QTRY_VERIFY(!guard);
}

void TestConsentDialog::timeoutLabel_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("seconds");
    // Milliseconds become whole seconds, rounded down but not below 1: 2500 gives 2, 1999 gives 1,
    // and both 500 and -1 are raised to 1.
    QTest::newRow("500") << 500 << 1;
    QTest::newRow("1999") << 1999 << 1;
    QTest::newRow("2500") << 2500 << 2;
    QTest::newRow("-1") << -1 << 1;
}

void TestConsentDialog::timeoutLabel()
{
    QFETCH(int, ms);
    QFETCH(int, seconds);
    AiRecordConsentDialog* dialog = new AiRecordConsentDialog(QStringLiteral("codex"), QStringLiteral("x"));
    dialog->setTimeoutMs(ms);
    QCOMPARE(child<QLabel>(dialog, "aiRecordConsentCountdown")->text(), QStringLiteral("%1 秒内不选择视为拒绝").arg(seconds));
    dialog->answer(Answer::Deny);
}

void TestConsentDialog::oneAnswerPerRoute_data()
{
    // "route" is either the object name of the button to click or one of the words "enter",
    // "escape" and "close", which the test handles apart.
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("expected");
    QTest::newRow("allow click") << "aiRecordConsentAllow" << int(Answer::AllowOnce);
    QTest::newRow("deny click") << "aiRecordConsentDeny" << int(Answer::Deny);
    QTest::newRow("settings click") << "aiRecordConsentSettings" << int(Answer::OpenSettings);
    QTest::newRow("enter") << "enter" << int(Answer::Deny);
    QTest::newRow("escape") << "escape" << int(Answer::Deny);
    QTest::newRow("close") << "close" << int(Answer::Deny);
}

void TestConsentDialog::oneAnswerPerRoute()
{
    QFETCH(QString, route);
    QFETCH(int, expected);
    QList<int> answers;
    auto* dialog = new AiRecordConsentDialog(QStringLiteral("codex"), QStringLiteral("recording_start"));
    QPointer<AiRecordConsentDialog> guard(dialog);
    dialog->onAnswer = [&answers](Answer a) { answers << int(a); };
    dialog->show();
    dialog->activateWindow(); // no window manager here to give it the focus
    // hasFocus() is true only inside the active window, so the focus check below has to wait for
    // the activation.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QVERIFY(child<QPushButton>(dialog, "aiRecordConsentDeny")->hasFocus());
    QPushButton* allow = child<QPushButton>(dialog, "aiRecordConsentAllow");
    // Both keys are sent to the dialog itself, not to the focused button, so the dialog's own key
    // handling decides the answer.
    if (route == QLatin1String("enter"))
        QTest::keyClick(dialog, Qt::Key_Return);
    else if (route == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else if (route == QLatin1String("close"))
        dialog->close();
    else
        QTest::mouseClick(child<QPushButton>(dialog, qPrintable(route)), Qt::LeftButton);
    // Compared without waiting: onAnswer must have run before the click, key or close() returned.
    QCOMPARE(answers, QList<int>({ expected }));
    // Anything later changes nothing.
    if (guard) {
        dialog->answer(Answer::AllowOnce);
        // The guard is asked again because answer() may have destroyed the dialog, and with it the
        // button that "allow" points to.
        if (guard && allow)
            QTest::mouseClick(allow, Qt::LeftButton);
    }
    QTRY_VERIFY(!guard);
    // Repeated after the dialog is gone, so that an answer given a second time during closing or
    // destruction would show up here.
    QCOMPARE(answers, QList<int>({ expected }));
}

void TestConsentDialog::countdownDenies()
{
    QList<int> answers;
    auto* dialog = new AiRecordConsentDialog(QStringLiteral("codex"), QStringLiteral("recording_start"));
    QPointer<AiRecordConsentDialog> guard(dialog);
    dialog->onAnswer = [&answers](Answer a) { answers << int(a); };
    dialog->setTimeoutMs(2500);
    dialog->show();
    QElapsedTimer timer;
    timer.start();
    // 2500 ms starts the label at 2, so reaching 1 proves that it counts down and is not just set
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "aiRecordConsentCountdown")->text(), QStringLiteral("1 秒内不选择视为拒绝"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000);
    // A lower bound only, taken a second below the 2500 ms because the clock starts after show().
    QVERIFY(timer.elapsed() >= 1500);
    QCOMPARE(answers, QList<int>({ int(Answer::Deny) }));
}

void TestConsentDialog::longHostileNameKeepsTheButtonsOnScreen()
{
    // 300 characters with right-to-left overrides and marks among Hebrew and Latin letters: the
    // question and its three buttons stay on the 1920x1080 screen, the name cut, whole (made
    // plain) in the tooltip.
    QString name;
    for (int i = 0; i < 60; ++i)
        name += QString::fromUtf16(u"\u202e\u05e9\u200fab");
    // Each round adds five UTF-16 units (U+202E, U+05E9, U+200F, a, b), and 60 rounds make 300.
    // Without the direction characters 180 remain, still far too long for the title.
    QCOMPARE(name.size(), 300);
    auto* dialog = new AiRecordConsentDialog(name, QStringLiteral("recording_start"));
    QPointer<AiRecordConsentDialog> guard(dialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QRect screen = dialog->screen()->geometry();
    QVERIFY2(screen.contains(dialog->frameGeometry()),
             qPrintable(QStringLiteral("%1x%2").arg(dialog->frameGeometry().width()).arg(dialog->frameGeometry().height())));
    for (const char* button : { "aiRecordConsentSettings", "aiRecordConsentDeny", "aiRecordConsentAllow" }) {
        auto* b = child<QPushButton>(dialog, button);
        // A button's own position is relative to its parent, so it is mapped to global coordinates
        // before being compared with the screen.
        QVERIFY2(b->isVisible() && screen.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())), button);
    }
    auto* title = child<QLabel>(dialog, "aiRecordConsentTitle");
    QVERIFY2(!title->text().contains(QChar(0x202e)) && !title->text().contains(QChar(0x200f)), qPrintable(title->text()));
    QVERIFY(title->text().startsWith(QChar(0x2068)));
    // The closing isolate must survive the cut. Without it the question's own words would belong
    // to the isolated name.
    QVERIFY(title->text().endsWith(QChar(0x2069) + QStringLiteral(" 想开始录屏")));
    // The two isolates and the question take 8 characters, which leaves at most 41 for the name.
    QVERIFY(title->text().size() < 50);
    QVERIFY(title->toolTip().contains(QString::fromUtf16(u"\u05e9ab\u05e9ab")));
    dialog->answer(Answer::Deny);
    QTRY_VERIFY(!guard);
}

ORVANTA_XVFB_TEST_MAIN(TestConsentDialog)
#include "tst_consent_dialog.moc"
