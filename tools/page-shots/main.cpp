// page-shots: pictures of the program's pages in their named states, in both themes, for people
// to look at and for tests to probe. Usage: page-shots --out DIR [--page NAME]. The pages are
// built on a seeded data folder under a temporary HOME, so nothing of the user's is read.
#include "PageShots.h"
#include "SeededData.h"

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/QtTranslations.h"
#include "core/Singleton.h"
#include "ui/kit/AppTheme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTemporaryDir>

#include <cstdio>

using namespace orvanta;

int main(int argc, char** argv)
{
    // The temporary HOME comes first: Qt reads the standard locations from it.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "page-shots: no temporary folder\n");
        return 1;
    }
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());

    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0")); // as the desktop program reports it
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Save the pictures to DIR."), QStringLiteral("DIR"));
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("Only the states of page NAME."), QStringLiteral("NAME"));
    parser.addOption(out);
    parser.addOption(page);
    parser.process(app);
    if (!parser.isSet(out)) {
        std::fprintf(stderr, "page-shots: --out DIR is required\n");
        return 2;
    }

    applyApplicationIdentity(true);
    QString error;
    const QString dataDir = pageshots::seedDataFolder(&error);
    if (dataDir.isEmpty()) {
        std::fprintf(stderr, "page-shots: %s\n", qPrintable(error));
        return 1;
    }
    Singleton<ConfigManager>::instance().load(dataDir + QStringLiteral("/config.ini"));
    applyAppTheme(app, uiTextLocale());

    if (!pageshots::saveAll(parser.value(out), dataDir, parser.value(page), &error)) {
        std::fprintf(stderr, "page-shots: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
