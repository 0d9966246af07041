#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace orvanta::pageshots {

// A built widget with this property set to true is a window of its own (the main window): it is
// shown and shot as it is instead of inside the host page; with the second one also true it is
// shown maximised.
inline constexpr char kOwnWindowProperty[] = "pageShotsOwnWindow";
inline constexpr char kMaximisedProperty[] = "pageShotsMaximised";
// A named widget with this string property gets "<name>.text" beside its rectangle in the JSON:
// for what a page paints itself and a test should read back.
inline constexpr char kProbeTextProperty[] = "pageShotsText";
// A widget showing a picture of a menu holds the menu (a QObject*) under this property: the
// menu's entries are its shown texts.
inline constexpr char kMenuPictureProperty[] = "pageShotsMenu";
// A built widget with this property set to true shows no text at all (a ripple, a video): its
// empty list of texts says so instead of saying nothing.
inline constexpr char kNoTextProperty[] = "pageShotsNoText";
// A built widget with this property set to true keeps a task of the thread pool running for as
// long as it stands (the cut tab generating a plan from a source that never ends): the harness
// then waits for its event loop to quiet down, not for the pool.
inline constexpr char kPoolRunsOnProperty[] = "pageShotsPoolRunsOn";

// Builds the widget of one page state on the seeded data folder; the harness owns and shows it.
using Builder = std::function<QWidget*(const QString& dataDir)>;
// Runs once the built widget is on screen, for what needs a shown window (a pop-up over it).
using WhenShown = std::function<void(QWidget* built)>;
// Runs in each theme once the page has settled in it, for what a theme change undoes (a page's
// rebuild closes its full-screen window). Returns the window to shoot in the page's place, or
// null for the page.
using InTheme = std::function<QWidget*(QWidget* built)>;

struct Shot {
    QString page;
    QString state;
    Builder build;
    WhenShown whenShown;
    InTheme inTheme;
    // Built with the dark theme chosen, as the program starts for a user who chose it: the dark
    // picture shows the page as built, the light one the switch away from it.
    bool startsDark = false;
};

// The registry of page states. Each page's file registers its states at start-up:
//     static const bool registered = PageShots::add("home", "idle", [](const QString&) {...});
class PageShots {
public:
    static bool add(const QString& page, const QString& state, Builder builder, WhenShown whenShown = {}, InTheme inTheme = {});
    // A state built in the dark theme (Shot::startsDark).
    static bool addStartingDark(const QString& page, const QString& state, Builder builder, WhenShown whenShown = {});
    static const QList<Shot>& all();
};

// A private D-Bus session with a keyring, started on first use and shared by every page that
// stores secrets; false (said on stderr) when none could be started.
bool keyringReady();

// Runs the event loop until `condition` holds; false when it still does not after `timeoutMs`.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// Says what went wrong in the state being shot, such as a warning its page would have shown in
// a message box (which would wait for a person): written to stderr at once; the run goes on with
// the other states and then fails.
void reportFailure(const QString& what);

// Saves every registered state as "<page>-<state>-light.png" and "-dark.png" in `outDir` (built in
// the light theme and shot in it first, then switched to dark; a state that starts dark the other
// way round), each
// with a JSON of the rectangles of its visible named widgets and, under "texts", the list of its
// shown texts (ShownTexts.h). Pop-up windows of the page are laid
// over the picture where they show. `only` limits it to one page.
bool saveAll(const QString& outDir, const QString& dataDir, const QString& only, QString* error);

} // namespace orvanta::pageshots
