// The program's end with unsaved work in the real window: an edited subtitle line on 高级剪辑 ›
// 字幕, then 关闭 (no tray, so the program ends), the tray's 退出 or a log-out. Each asks
// 保存 / 放弃 / 取消 without waiting, modal to the window alone; 保存 stores the line and then ends,
// 放弃 ends with the stored line as it was, 取消 keeps the window and the edit, and a save that
// fails keeps the program.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/OrvantaTray.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;
using database::Subtitle;

namespace {

const QString kStored = QStringLiteral("先打开终端");
const QString kEdited = QStringLiteral("先打开终端，再输入命令");

} // namespace

class TestQuitUnsaved : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void unsavedSubtitleEditIsAskedAbout_data();
    void unsavedSubtitleEditIsAskedAbout();
    void nothingUnsavedEndsAtOnce();

private:
    QString storedText() const;

    QTemporaryDir m_dir;
    int m_recording = 0;
};

void TestQuitUnsaved::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    // Closing ends the program, as it does where no tray shows the icon.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("ui/closeToTray"), false);
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("quit.db")));
    database::Recording row;
    row.filePath = m_dir.filePath(QStringLiteral("talk.mp4"));
    row.fileName = QStringLiteral("talk.mp4");
    row.title = QStringLiteral("Git 安装");
    row.durationMs = 20000;
    QVERIFY(row.store());
    m_recording = row.id;
}

// Every case starts from the recognised lines, none of them edited.
void TestQuitUnsaved::init()
{
    const QList<Subtitle::Item> lines { { 0, 4000, kStored, {} }, { 5000, 9000, QStringLiteral("然后检查版本"), {} } };
    QVERIFY(Subtitle::replaceForRecording(m_recording, lines, QStringLiteral("mock")).ok);
}

QString TestQuitUnsaved::storedText() const
{
    const QList<Subtitle> lines = Subtitle::findByRecording(m_recording);
    if (lines.isEmpty())
        return QStringLiteral("(gone)");
    return lines.first().polishedText.isEmpty() ? lines.first().rawText : lines.first().polishedText;
}

void TestQuitUnsaved::unsavedSubtitleEditIsAskedAbout_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("answer");
    for (const char* road : { "close", "tray", "logout" }) {
        for (const char* answer : { "save", "discard", "cancel" })
            QTest::addRow("%s %s", road, answer) << QString::fromLatin1(road) << QString::fromLatin1(answer);
    }
    // The lines were replaced underneath (a new recognition): the save fails, the program stays.
    QTest::newRow("close save fails") << QStringLiteral("close") << QStringLiteral("save fails");
    QTest::newRow("tray save fails") << QStringLiteral("tray") << QStringLiteral("save fails");
}

void TestQuitUnsaved::unsavedSubtitleEditIsAskedAbout()
{
    QFETCH(QString, road);
    QFETCH(QString, answer);
    MainWindow window;
    int quits = 0;
    window.quitProgram = [&quits] { ++quits; };
    QSignalSpy closed(&window, &MainWindow::closed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showRecordingDetail(m_recording, false, RecordingDetailView::Tab::Subtitles);
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("subtitleReviewTable"));
    QVERIFY(table);
    QTRY_COMPARE(table->rowCount(), 2);
    table->item(0, 1)->setText(kEdited);
    auto* save = window.findChild<QPushButton*>(QStringLiteral("subtitleReviewSaveButton"));
    QVERIFY(save && save->isEnabled());

    if (road == QLatin1String("close")) {
        window.close();
    } else if (road == QLatin1String("tray")) {
        auto* tray = window.findChild<OrvantaTray*>();
        QVERIFY(tray);
        emit tray->quitRequested();
    } else {
        auto* manager = qGuiApp->findChild<QSessionManager*>();
        QVERIFY(manager);
        emit qGuiApp->commitDataRequest(*manager);
    }
    // Asked, not ended: the window stands while the question is up, and nothing waits for it.
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<QMessageBox*>(QStringLiteral("quitUnsavedQuestion"))) && box->isVisible());
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QVERIFY2(box->text().contains(QStringLiteral("「\u2068Git 安装\u2069」的字幕修改")), qPrintable(box->text()));
    QVERIFY(window.isVisible());
    QCOMPARE(quits, 0);
    QCOMPARE(closed.count(), 0);

    const bool ends = answer == QLatin1String("save") || answer == QLatin1String("discard");
    if (answer == QLatin1String("save fails")) {
        QVERIFY(Subtitle::replaceForRecording(m_recording, { { 0, 4000, QStringLiteral("重新识别的一句"), {} } },
                                              QStringLiteral("mock")).ok);
        box->button(QMessageBox::Save)->click();
    } else if (answer == QLatin1String("save")) {
        box->button(QMessageBox::Save)->click();
    } else if (answer == QLatin1String("discard")) {
        box->button(QMessageBox::Discard)->click();
    } else {
        box->button(QMessageBox::Cancel)->click();
    }
    if (ends) {
        if (road == QLatin1String("close"))
            QTRY_COMPARE(closed.count(), 1);
        else
            QTRY_COMPARE(quits, 1);
    }
    QCoreApplication::processEvents();
    const QString expected = answer == QLatin1String("save") ? kEdited
        : answer == QLatin1String("save fails")              ? QStringLiteral("重新识别的一句")
                                                             : kStored;
    QCOMPARE(storedText(), expected);
    if (!ends) {
        // The program goes on with the edit still there to be saved.
        QCOMPARE(quits, 0);
        QCOMPARE(closed.count(), 0);
        QVERIFY(window.isVisible());
        QVERIFY(save->isEnabled());
        QVERIFY(!window.unsavedWork().isEmpty());
    } else {
        QVERIFY(window.unsavedWork().isEmpty());
    }
}

// With nothing unsaved, each road ends at once and asks nothing.
void TestQuitUnsaved::nothingUnsavedEndsAtOnce()
{
    MainWindow window;
    int quits = 0;
    window.quitProgram = [&quits] { ++quits; };
    QSignalSpy closed(&window, &MainWindow::closed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showRecordingDetail(m_recording, false, RecordingDetailView::Tab::Subtitles);
    emit window.findChild<OrvantaTray*>()->quitRequested();
    QCOMPARE(quits, 1);
    auto* manager = qGuiApp->findChild<QSessionManager*>();
    QVERIFY(manager);
    emit qGuiApp->commitDataRequest(*manager);
    window.close();
    QCOMPARE(closed.count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(quits, 1);
    QVERIFY(!window.findChild<QMessageBox*>(QStringLiteral("quitUnsavedQuestion")));
}

QTEST_MAIN(TestQuitUnsaved)
#include "tst_quit_unsaved.moc"
