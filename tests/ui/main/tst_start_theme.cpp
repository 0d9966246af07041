// A start in the theme the user chose: with "ui/themeMode" = "dark" in the settings, the theme is
// applied as the program's start applies it and then the main window is built. 首页 and 作品库
// paint on the dark palette's fills and look as they do after a switch to dark while running.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/IconRail.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/MainWindow.h"

#include <QFile>
#include <QHash>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;

namespace {

// The part of the window's picture that the page covers.
QImage pagePicture(MainWindow& window, QWidget* page)
{
    return window.grab(QRect(page->mapTo(&window, QPoint(0, 0)), page->size())).toImage().convertToFormat(QImage::Format_RGB32);
}

// The colour most of the picture has: the page's background.
QColor commonest(const QImage& picture)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = 0; x < picture.width(); x += 2)
            ++counts[picture.pixel(x, y)];
    }
    QRgb best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(best))
            best = it.key();
    }
    return QColor(best);
}

// The share of the pixels that differ between two pictures of one size, in per cent.
double differingPercent(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 100.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p(a.pixel(x, y));
            const QColor q(b.pixel(x, y));
            differing += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 24;
        }
    }
    return 100.0 * double(differing) / double(qMax(1, a.width() * a.height()));
}

} // namespace

class TestStartTheme : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pagesStartInTheChosenTheme_data();
    void pagesStartInTheChosenTheme();

private:
    QTemporaryDir m_dir;
};

void TestStartTheme::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QFile config(m_dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[ui]\nthemeMode=dark\n");
    config.close();
    Singleton<ConfigManager>::instance().load(config.fileName());
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("theme.db")));
    for (const QString& title : { QStringLiteral("周会"), QStringLiteral("安装 Git") }) {
        database::Recording row;
        row.filePath = m_dir.filePath(title + QStringLiteral(".mp4"));
        row.fileName = title + QStringLiteral(".mp4");
        row.title = title;
        row.durationMs = 65000;
        QVERIFY(row.store());
    }
    // As the program starts: the theme applied once, before any window.
    applyAppTheme(*qApp, QLocale(QLocale::Chinese, QLocale::China));
    QCOMPARE(UiStyle::mode(), ThemeMode::Dark);
}

void TestStartTheme::pagesStartInTheChosenTheme_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QSize>("size");
    QTest::newRow("首页 1330x830") << int(IconRail::Home) << QSize(1330, 830);
    QTest::newRow("作品库 1330x830") << int(IconRail::Library) << QSize(1330, 830);
    QTest::newRow("首页 900x600") << int(IconRail::Home) << QSize(900, 600);
    QTest::newRow("作品库 900x600") << int(IconRail::Library) << QSize(900, 600);
}

void TestStartTheme::pagesStartInTheChosenTheme()
{
    QFETCH(int, view);
    QFETCH(QSize, size);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(size);
    QTRY_COMPARE(window.size(), size);
    auto* rail = window.findChild<IconRail*>();
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("mainViewStack"));
    QVERIFY(rail && stack);
    emit rail->viewSelected(IconRail::View(view));
    QWidget* page = stack->currentWidget();
    QTRY_VERIFY(page->isVisible());
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    const QImage started = pagePicture(window, page);

    // The page's body is one of the dark palette's fills, not the light one's.
    const QColor background = commonest(started);
    const Palette& dark = UiStyle::darkPalette();
    QVERIFY2(background == UiStyle::color(dark.canvas) || background == UiStyle::color(dark.surface),
             qPrintable(QStringLiteral("the page's body is %1").arg(background.name())));

    // And the whole page as a switch to dark paints it.
    UiStyle::setMode(ThemeMode::Light);
    UiStyle::setMode(ThemeMode::Dark);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    const QImage switched = pagePicture(window, page);
    const double differing = differingPercent(started, switched);
    QVERIFY2(differing <= 1.0, qPrintable(QStringLiteral("%1 % of the page differs from the switched one").arg(differing)));
}

QTEST_MAIN(TestStartTheme)
#include "tst_start_theme.moc"
