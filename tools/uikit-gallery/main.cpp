// The UI kit gallery: every page of samples in a window with a light / dark switch, or, with
// --shots DIR, saved as pictures of both themes. Settings live in a temporary folder.
#include "GalleryPages.h"
#include "Shots.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QMainWindow>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>

#include <cstdio>

using namespace orvanta;

// Prepares the theme and the settings first, since both modes need them, then either saves
// pictures and returns or opens the window. The exit code is 1 if the folder or a picture fails.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption shots(
        QStringLiteral("shots"), QStringLiteral("Save every page in both themes to DIR."), QStringLiteral("DIR"));
    parser.addOption(shots);
    // Ends the program itself on --help or an unknown option, so the code below sees only
    // arguments that parsed.
    parser.process(app);

    // Must live as long as main: its destructor deletes the folder and the settings in it.
    QTemporaryDir settingsDir;
    if (!settingsDir.isValid()) {
        std::fprintf(stderr, "uikit-gallery: no temporary folder for the settings\n");
        return 1;
    }
    Singleton<ConfigManager>::instance().load(settingsDir.filePath(QStringLiteral("config.ini")));
    applyAppTheme(app, QLocale());

    // No app.exec() is needed in this mode, because saveShots runs short event loops of its own
    // while it waits.
    if (parser.isSet(shots)) {
        QString error;
        if (!gallery::saveShots(parser.value(shots), &error)) {
            std::fprintf(stderr, "uikit-gallery: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("uikit-gallery"));
    auto* tabs = new QTabWidget(&window);
    for (const gallery::GalleryPage& page : gallery::galleryPages()) {
        auto* scroll = new QScrollArea;
        // Lets a page grow with the window; scroll bars appear when the window is too small for
        // it.
        scroll->setWidgetResizable(true);
        scroll->setWidget(page.build());
        tabs->addTab(scroll, page.title);
    }
    auto* toolbar = window.addToolBar(QStringLiteral("theme"));
    auto* dark = new QCheckBox(QStringLiteral("深色"));
    // The mode is shared state in UiStyle, so one box switches the pages on every tab.
    QObject::connect(
        dark, &QCheckBox::toggled, [](bool on) { UiStyle::setMode(on ? ThemeMode::Dark : ThemeMode::Light); });
    toolbar->addWidget(dark);
    window.setCentralWidget(tabs);
    window.resize(1200, 860);
    window.show();
    return app.exec();
}
