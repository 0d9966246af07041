// The theme switch of the main window on a private 3840×2160 X server, the window filling it,
// with libraries of 30 and 300 works: the library, review and recording-detail pages are opened
// first, then the settings page switches 亮色 → 深色 → 亮色 through its theme combo, and each page
// is opened again afterwards. Each step prints its worst delay of a 10 ms heartbeat on the GUI
// thread (the time the window stood still); each switch also prints the time from the choice to
// the first paint of the visible page in the new theme (what the user waits to see). The last
// lines are "first repaint: X ms" (the worst of them at 300 works) and "ratio: X" = the worst
// switch delay at 300 works / the one at 30 works: near 1 when the switch does not grow with the
// library. Not a test.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "common/EventLoop.h"
#include "support/GuiHeartbeat.h"
#include "support/LibraryFixture.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/IconRail.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/LibraryView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QScreen>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace orvanta;
using orvanta::bench::settle;
using orvanta::bench::waitFor;

namespace {

bool openDatabase(const QString& path)
{
    auto& manager = Singleton<database::DatabaseManager>::instance();
    manager.shutdown();
    return manager.initialize(path) && database::MigrationRunner::run(manager.diskDatabase());
}

// The time from its making to the first paint, in the theme `target`, of `page` or a widget in it.
class FirstRepaint : public QObject
{
public:
    FirstRepaint(QWidget* page, ThemeMode target)
        : m_page(page)
        , m_target(target)
    {
        qApp->installEventFilter(this);
        m_clock.start();
    }
    ~FirstRepaint() override { qApp->removeEventFilter(this); }
    qint64 ms() const { return m_ms; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_ms < 0 && event->type() == QEvent::Paint && watched->isWidgetType() && UiStyle::mode() == m_target) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == m_page || m_page->isAncestorOf(widget))
                m_ms = m_clock.elapsed();
        }
        return false;
    }

private:
    QWidget* m_page;
    ThemeMode m_target;
    QElapsedTimer m_clock;
    qint64 m_ms = -1;
};

qint64 s_worstRepaintMs = 0;

// Runs `action`, then lets the event loop run for `quietMs`; prints and returns the worst delay.
qint64 step(const char* what, int works, const std::function<void()>& action, int quietMs = 1500)
{
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    action();
    settle(quietMs);
    heartbeat.stop();
    std::printf("%-28s %4d works   worst heartbeat delay %5lld ms\n", what, works, heartbeat.worstDelayMs());
    std::fflush(stdout);
    return heartbeat.worstDelayMs();
}

// The worst delay of the two switches.
qint64 measure(int works)
{
    MainWindow window;
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "bench_themeswitch: the window was never shown\n");
    // The window's remembered place may have been restored as it was shown: it fills the screen
    // again before anything is measured.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window.setGeometry(screen);
    waitFor([&] { return window.size() == screen.size(); }, 10000);
    std::printf("%-28s %4d works   window %dx%d\n", "", works, window.width(), window.height());
    auto* rail = window.findChild<IconRail*>();
    auto* library = window.findChild<LibraryView*>(QStringLiteral("libraryView"));
    auto* review = window.findChild<ReviewView*>(QStringLiteral("reviewView"));
    const int work = database::Recording::fetchRecent(1).first().id;
    const auto openPages = [&](const char* suffix) {
        const QByteArray tag(suffix);
        step(("作品库" + tag).constData(), works, [&] {
            emit rail->viewSelected(IconRail::Library);
            waitFor([&] { return !library->slicesPending(); }, 120000);
        });
        step(("审片" + tag).constData(), works, [&] { emit library->reviewRequested(work, false); });
        step(("高级剪辑" + tag).constData(), works, [&] { emit review->advancedCutRequested(work); });
        step(("首页" + tag).constData(), works, [&] { emit rail->viewSelected(IconRail::Home); });
    };
    openPages("");
    window.showSettingsPage(SettingsView::Group::General);
    settle(500);
    qint64 worst = 0;
    for (const char* mode : { "dark", "light" }) {
        auto* combo = window.settings()->findChild<QComboBox*>(QStringLiteral("themeModeCombo"));
        const ThemeMode target = QByteArray(mode) == "dark" ? ThemeMode::Dark : ThemeMode::Light;
        std::unique_ptr<FirstRepaint> repaint;
        worst = std::max(worst, step(QByteArray("设置 → ").append(mode).constData(), works, [&] {
            repaint = std::make_unique<FirstRepaint>(window.settings(), target);
            combo->setCurrentIndex(combo->findData(QString::fromLatin1(mode)));
            waitFor([&] { return repaint->ms() >= 0; }, 10000);
        }, 3000));
        std::printf("%-28s %4d works   first repaint of the page %5lld ms\n", "", works, repaint->ms());
        if (works == 300)
            s_worstRepaintMs = std::max(s_worstRepaintMs, repaint->ms());
    }
    openPages(" (afterwards)");
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    test::XvfbServer xvfb(QStringLiteral("3840x2160x24"));
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "bench_themeswitch: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("ORVANTA_DEV", "1");
    QApplication app(argc, argv);
    test::TestEnv env;
    if (!env.isValid()) {
        std::fprintf(stderr, "bench_themeswitch: no temporary folder\n");
        return 1;
    }
    Singleton<ConfigManager>::instance().load(env.root() + QStringLiteral("/config.ini"));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("privacy/localOnlyMode"), true);
    applyAppTheme(app, QLocale());

    QHash<int, qint64> worst;
    for (const int works : { 30, 300 }) {
        const QString folder = env.root() + QStringLiteral("/library-%1").arg(works);
        if (!QDir().mkpath(folder) || !openDatabase(folder + QStringLiteral("/orvanta.db"))
            || !test::seedRecordingsWithThumbnails(folder + QStringLiteral("/thumbnails"), works, &error)) {
            std::fprintf(stderr, "bench_themeswitch: cannot seed %d works: %s\n", works, qPrintable(error));
            return 1;
        }
        worst.insert(works, measure(works));
    }
    std::printf("first repaint: %lld ms\n", s_worstRepaintMs);
    std::printf("ratio: %.3f\n", worst.value(30) > 0 ? double(worst.value(300)) / double(worst.value(30)) : 0.0);
    return 0;
}
