// The file dialogs that wait for nothing: open while the call has returned, modal to their
// window alone (another window, such as a recording's control bar, still takes clicks), their
// answer handed over later, and nothing handed over once the window they were asked over has
// closed or gone.
#include "ui/kit/FileDialogs.h"

#include "support/FileDialogAnswer.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace orvanta;

namespace
{

// A top-level window with a button, which counts its clicks.
struct ClickableWindow {
    ClickableWindow()
    {
        window = std::make_unique<QWidget>();
        window->resize(320, 200);
        button = new QPushButton(QStringLiteral("按钮"), window.get());
        button->setGeometry(10, 10, 120, 40);
        window->show();
    }
    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
};

// Clicks `button` through its window, as the window system delivers a click (where a modal
// window blocks it, unlike a click sent to the widget itself); returns whether it was clicked.
bool clickThrough(QPushButton* button)
{
    QSignalSpy clicked(button, &QPushButton::clicked);
    QWidget* window = button->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window, button->rect().center()));
    return clicked.size() == 1;
}

} // namespace

class TestUikitFileDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensWithoutWaitingModalToItsWindowAlone();
    void answersLaterAndOnlyToItsAsker_data();
    void answersLaterAndOnlyToItsAsker();
    void goesUnansweredWithItsWindow_data();
    void goesUnansweredWithItsWindow();
    void cancelPressedWhileItsWarningIsOpen();

private:
    QTemporaryDir m_dir;
};

void TestUikitFileDialogs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Qt's own dialog, whose buttons the test can press.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

void TestUikitFileDialogs::opensWithoutWaitingModalToItsWindowAlone()
{
    ClickableWindow asker;
    ClickableWindow other; // stands for the control bar of a recording
    QVERIFY(QTest::qWaitForWindowExposed(asker.window.get()));
    QVERIFY(QTest::qWaitForWindowExposed(other.window.get()));
    int answers = 0;
    QPointer<QFileDialog> dialog = openFileDialog(asker.button, FileDialogKind::SaveFileNoConfirm, QStringLiteral("保存"),
                                                  m_dir.filePath(QStringLiteral("out.mp4")), QStringLiteral("视频 (*.mp4)"),
                                                  [&](const QString&) { ++answers; });
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->parentWidget(), asker.button);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Its own window waits for the answer; every other window works on.
    QVERIFY(!clickThrough(asker.button));
    QVERIFY(clickThrough(other.button));
    QCOMPARE(answers, 0);
    dialog->reject();
    QTRY_VERIFY(!dialog);
    QVERIFY(clickThrough(asker.button));
    QTRY_COMPARE(answers, 1);
}

void TestUikitFileDialogs::answersLaterAndOnlyToItsAsker_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("askerGoesFirst"); // the asker is deleted between the answer and its turn
    QTest::addColumn<QStringList>("answers");
    const QString chosen = QStringLiteral("chosen.md");
    QTest::newRow("chosen") << true << false << QStringList { chosen };
    QTest::newRow("cancelled") << false << false << QStringList { QString() };
    QTest::newRow("chosen, asker gone before its turn") << true << true << QStringList();
}

void TestUikitFileDialogs::answersLaterAndOnlyToItsAsker()
{
    QFETCH(bool, accept);
    QFETCH(bool, askerGoesFirst);
    QFETCH(QStringList, answers);
    const QString path = m_dir.filePath(QStringLiteral("chosen.md"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ClickableWindow asker;
    QStringList got;
    QPointer<QFileDialog> dialog = openFileDialog(asker.window.get(), FileDialogKind::OpenFile, QStringLiteral("打开"),
                                                  m_dir.path(), QString(), [&](const QString& answer) {
                                                      got << (answer.isEmpty() ? answer : QFileInfo(answer).fileName());
                                                  });
    QVERIFY(dialog);
    if (accept) {
        // As the user answers: the name typed, Enter (selectFile leaves a focused name field as
        // it is, so it would not stand for the user's answer).
        QVERIFY(test::typeFileDialogAnswer(dialog, QFileInfo(path).fileName()));
    } else {
        dialog->reject();
    }
    // Not inside the dialog's own close: on a turn of its own.
    QVERIFY(got.isEmpty());
    if (askerGoesFirst)
        asker.window.reset();
    QTRY_VERIFY(!dialog);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(got, answers);
}

void TestUikitFileDialogs::goesUnansweredWithItsWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("window closed") << QStringLiteral("close");
    QTest::newRow("window hidden") << QStringLiteral("hide");
    QTest::newRow("asker deleted") << QStringLiteral("delete");
}

void TestUikitFileDialogs::goesUnansweredWithItsWindow()
{
    QFETCH(QString, how);
    ClickableWindow asker;
    int answers = 0;
    QPointer<QFileDialog> dialog = openFileDialog(asker.button, FileDialogKind::Folder, QStringLiteral("目录"),
                                                  m_dir.path(), QString(), [&](const QString&) { ++answers; });
    QVERIFY(dialog && dialog->isVisible());
    if (how == QLatin1String("close"))
        asker.window->close();
    else if (how == QLatin1String("hide"))
        asker.window->hide();
    else
        delete asker.button;
    QTRY_VERIFY(!dialog);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(answers, 0);
}

// A name that does not exist, then Enter: the dialog's own accept() opens its 「文件未找到」 warning
// in an event loop of its own. Its 取消 is pressed meanwhile as a screen reader presses it (the
// button's accessible Press action, which no modality stops): the program lives on, the asker is
// told "cancelled", the warning goes with the dialog, and the dialog is deleted once its accept()
// has returned, never inside it.
void TestUikitFileDialogs::cancelPressedWhileItsWarningIsOpen()
{
    ClickableWindow asker;
    QStringList got;
    QPointer<QFileDialog> dialog = openFileDialog(asker.window.get(), FileDialogKind::OpenFile, QStringLiteral("导入视频"),
                                                  m_dir.path(), QStringLiteral("视频 (*.mp4)"),
                                                  [&](const QString& answer) { got << answer; });
    QVERIFY(dialog);
    QPointer<QMessageBox> warning;
    bool pressed = false;
    bool warningLeftOpen = false;
    QElapsedTimer sincePress;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (pressed) {
            // Closed for the test's sake only when the dialog left it open.
            if (warning && warning->isVisible() && sincePress.elapsed() > 3000) {
                warningLeftOpen = true;
                warning->reject();
            }
            return;
        }
        if (!dialog)
            return;
        for (QMessageBox* box : dialog->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                warning = box;
        }
        if (!warning)
            return;
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QAbstractButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
        QAccessibleInterface* iface = cancel ? QAccessible::queryAccessibleInterface(cancel) : nullptr;
        if (!iface || !iface->actionInterface())
            return;
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        pressed = true;
        sincePress.start();
    });
    poll.start();
    // Enter returns once the warning's loop has ended.
    QVERIFY(test::typeFileDialogAnswer(dialog, QStringLiteral("missing-recording.mp4")));
    QVERIFY(pressed);
    QVERIFY(!warningLeftOpen);
    QTRY_VERIFY(!dialog);
    QTRY_VERIFY(!warning);
    QTRY_COMPARE(got, QStringList { QString() });
}

QTEST_MAIN(TestUikitFileDialogs)
#include "tst_uikit_file_dialogs.moc"
