// The real main window for page-shots: every page of its stack and the window maximised. The
// window is shot as its own frameless window, so its rounded border and transparent corners are
// what a person sees on a compositing desktop.
#include "PageShots.h"
#include "SeededData.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/CutDecision.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "ui/kit/IconRail.h"
#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/MainWindow.h"
#include "ui/speech/AsrSettingsDialog.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace orvanta::pageshots::windowshots {
namespace {

    QString shotsRoot(const QString& dataDir) { return dataDir + QStringLiteral("/window-shots"); }

    // The window on a fresh database with three works, in development mode (the "Dev" badge and
    // the demo speech label), on the page `show` picks.
    QWidget* window(const QString& dataDir, const QString& state, const std::function<void(MainWindow*, int)>& show,
                    bool maximised = false)
    {
        if (!openStateDatabase(shotsRoot(dataDir), state))
            return nullptr;
        Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"),
                                                      shotsRoot(dataDir) + QStringLiteral("/recordings"));
        const QString root = shotsRoot(dataDir);
        const int demo = seedLibraryWork(root, root + QStringLiteral("/recordings/Demo.mp4"), QStringLiteral("Demo"),
                                         QColor(0x2E, 0x9E, 0x5B), 83000);
        seedLibraryWork(root, root + QStringLiteral("/recordings/Beta.mp4"), QStringLiteral("Beta"),
                        QColor(0x7B, 0x4F, 0xC9), 1834000);
        seedLibraryWork(root, root + QStringLiteral("/recordings/Gamma clip.mp4"), QStringLiteral("Gamma clip"),
                        QColor(0x2B, 0x6C, 0xB0), 3725000);
        const QByteArray dev = qgetenv("ORVANTA_DEV");
        qputenv("ORVANTA_DEV", "1");
        auto* built = new MainWindow;
        dev.isNull() ? qunsetenv("ORVANTA_DEV") : qputenv("ORVANTA_DEV", dev);
        built->setProperty(kOwnWindowProperty, true);
        built->setProperty(kMaximisedProperty, maximised);
        if (show)
            show(built, demo);
        return built;
    }

    // The rail's entry chosen as a click chooses it, so the rail marks it current.
    void selectRail(MainWindow* w, const char* entry) { w->findChild<NavButton*>(QLatin1String(entry))->click(); }

    // 语音识别设置 as the status bar's label opens it: a dialog of its own over the window, reading
    // the keyring itself. The label runs it modally, which would hold the harness up, so it is
    // opened window-modal; it takes its colours when opened, so each theme opens it anew.
    QWidget* openAsrSettings(QWidget* built)
    {
        for (AsrSettingsDialog* old : built->findChildren<AsrSettingsDialog*>())
            delete old;
        const QByteArray dev = qgetenv("ORVANTA_DEV");
        qputenv("ORVANTA_DEV", "1");
        auto* dialog = new AsrSettingsDialog(built, AsrSettingsDialog::Direct);
        dev.isNull() ? qunsetenv("ORVANTA_DEV") : qputenv("ORVANTA_DEV", dev);
        dialog->open();
        return dialog;
    }

    const bool registered = [] {
        PageShots::add(QStringLiteral("window"), QStringLiteral("home"),
                       [](const QString& d) { return window(d, QStringLiteral("home"), {}); });
        PageShots::add(QStringLiteral("window"), QStringLiteral("library"), [](const QString& d) {
            return window(d, QStringLiteral("library"), [](MainWindow* w, int) { selectRail(w, "railItemLibrary"); });
        });
        PageShots::add(QStringLiteral("window"), QStringLiteral("settings"), [](const QString& d) {
            return window(d, QStringLiteral("settings"), [](MainWindow* w, int) { selectRail(w, "railItemSettings"); });
        });
        PageShots::add(QStringLiteral("window"), QStringLiteral("review"), [](const QString& d) {
            return window(d, QStringLiteral("review"), [](MainWindow* w, int demo) {
                emit w->findChild<LibraryView*>()->reviewRequested(demo, false);
            });
        });
        PageShots::add(QStringLiteral("window"), QStringLiteral("detail"), [](const QString& d) {
            return window(d, QStringLiteral("detail"), [](MainWindow* w, int demo) {
                emit w->findChild<LibraryView*>()->reviewRequested(demo, false);
                emit w->findChild<ReviewView*>()->advancedCutRequested(demo);
            });
        });
        // The cut review as a person meets it in the window's own size, and at its smallest.
        // The seeded file is no video: without it the page previews nothing, where playing it
        // would fail with a box that waits for a person.
        const auto openCut = [](MainWindow* w, int demo) {
            if (const auto row = database::Recording::findById(demo))
                QFile::remove(row->filePath);
            database::CutDecision::replaceForRecording(demo, seededCutPlan(83000));
            emit w->findChild<LibraryView*>()->reviewRequested(demo, false);
            emit w->findChild<ReviewView*>()->advancedCutRequested(demo);
        };
        PageShots::add(QStringLiteral("window"), QStringLiteral("cut"),
                       [openCut](const QString& d) { return window(d, QStringLiteral("cut"), openCut); });
        // Every page at the window's minimum size.
        const auto smallest = [](QWidget* built) { built->resize(built->minimumSize()); };
        PageShots::add(
            QStringLiteral("window"), QStringLiteral("minimum-home"),
            [](const QString& d) { return window(d, QStringLiteral("minimum-home"), {}); }, smallest);
        PageShots::add(
            QStringLiteral("window"), QStringLiteral("minimum-library"),
            [](const QString& d) {
                return window(d, QStringLiteral("minimum-library"),
                              [](MainWindow* w, int) { selectRail(w, "railItemLibrary"); });
            },
            smallest);
        PageShots::add(
            QStringLiteral("window"), QStringLiteral("minimum-review"),
            [](const QString& d) {
                return window(d, QStringLiteral("minimum-review"), [](MainWindow* w, int demo) {
                    emit w->findChild<LibraryView*>()->reviewRequested(demo, false);
                });
            },
            smallest);
        PageShots::add(
            QStringLiteral("window"), QStringLiteral("minimum-cut"),
            [openCut](const QString& d) { return window(d, QStringLiteral("minimum-cut"), openCut); }, smallest);
        PageShots::add(
            QStringLiteral("window"), QStringLiteral("minimum-settings"),
            [](const QString& d) {
                return window(d, QStringLiteral("minimum-settings"),
                              [](MainWindow* w, int) { selectRail(w, "railItemSettings"); });
            },
            smallest);
        PageShots::add(
            QStringLiteral("window"), QStringLiteral("asr-settings"),
            [](const QString& d) {
                keyringReady();
                return window(d, QStringLiteral("asr-settings"), {});
            },
            {}, openAsrSettings);
        // The window of a user who chose the dark theme, as the program starts: the theme is read
        // before the window is built, and the library is opened once the window is on screen. Its
        // home and library pages, at the window's own size and at its smallest.
        const auto openLibrary = [](QWidget* built) { selectRail(static_cast<MainWindow*>(built), "railItemLibrary"); };
        const auto darkStart = [](const QString& state) {
            return [state](const QString& d) { return window(d, state, {}); };
        };
        PageShots::addStartingDark(QStringLiteral("window"), QStringLiteral("dark-start-home"),
                                   darkStart(QStringLiteral("dark-start-home")));
        PageShots::addStartingDark(QStringLiteral("window"), QStringLiteral("dark-start-library"),
                                   darkStart(QStringLiteral("dark-start-library")), openLibrary);
        PageShots::addStartingDark(QStringLiteral("window"), QStringLiteral("dark-start-minimum-home"),
                                   darkStart(QStringLiteral("dark-start-minimum-home")), smallest);
        PageShots::addStartingDark(QStringLiteral("window"), QStringLiteral("dark-start-minimum-library"),
                                   darkStart(QStringLiteral("dark-start-minimum-library")),
                                   [smallest, openLibrary](QWidget* built) {
                                       smallest(built);
                                       openLibrary(built);
                                   });
        PageShots::add(QStringLiteral("window"), QStringLiteral("maximised"),
                       [](const QString& d) { return window(d, QStringLiteral("maximised"), {}, true); });
        return true;
    }();

} // namespace
} // namespace orvanta::pageshots::windowshots
