// The review page's style sheet, filled in from the palette of the theme in use.
#include "ui/library/ReviewView.h"

#include "ui/kit/UiStyle.h"

#include <utility>

namespace orvanta
{

// Fills a template of Qt style rules with the palette's colours and fixed sizes. The string
// returned is a snapshot: it keeps the colours of this call, so a change of palette needs a new
// call and the new sheet set on the page. Rules find their widgets by object name, such as the
// "reviewStepRow" and "reviewStepTitle" set in ReviewStepRow. Renaming one side only leaves the
// widget without its style, and nothing reports it.
QString ReviewView::reviewStyleSheet()
{
    // Order matters among the row rules. Hover, current and marked weigh the same, so the last one
    // that matches sets the background: a current row keeps its fill under the pointer, and a row
    // both current and marked takes {warnSoft} while its title stays bold through its own rule.
    // The reason buttons are matched by the start of their name, so a button for another reason is
    // styled without a new rule here, as long as its name begins with "reviewReason_".
    QString qss = QStringLiteral(
        "QWidget#reviewView { background:transparent; }"
        "QLabel#reviewTitle { color:{ink}; font-size:{fHead}px; font-weight:700; }"
        "QLabel#reviewMeta, QLabel#reviewTotal, QLabel#reviewNoTutorial { color:{muted}; font-size:{fSmall}px; }"
        "QFrame#reviewStage { background:{hudBg}; border-radius:{rCard}px; }"
        // Plain widgets would take the window canvas of the application sheet behind them.
        "QWidget#reviewScreen, QWidget#reviewScrubber, QWidget#reviewStepReasons, QWidget#reviewCurrentBeat,"
        " QWidget#reviewHeaderActions, QWidget#reviewControlsTail,"
        " QWidget#reviewStepBeat, QStackedWidget#reviewStepActions, QStackedWidget#reviewSideStack,"
        " QScrollArea#reviewStepList > QWidget { background:transparent; }"
        "QLabel#reviewPoster { background:transparent; color:{hudText2}; font-size:{fSmall}px; }"
        "QLabel#reviewCaption { color:{hudText}; font-size:{fMed}px; font-weight:700; background:transparent; }"
        "QFrame#reviewControls, QFrame#reviewSide { background:{surface}; border:1px solid {line}; "
        "border-radius:{rCard}px; }"
        "QLabel#reviewTime { color:{ink}; }"
        "QFrame#reviewSpeedGroup, QFrame#reviewTabGroup { background:{surface2}; border-radius:{rCtl}px; }"
        "QFrame#reviewSpeedGroup QPushButton { background:transparent; border:none; border-radius:{rSm}px; "
        "color:{muted};"
        " font-size:{fSmall}px; padding:0 10px; min-height:24px; }"
        "QFrame#reviewTabGroup QPushButton { background:transparent; border:none; border-radius:{rSm}px; color:{muted};"
        " font-size:{fBody}px; padding:0 14px; min-height:28px; }"
        "QFrame#reviewSpeedGroup QPushButton:checked, QFrame#reviewTabGroup QPushButton:checked"
        " { background:{surface}; color:{ink}; font-weight:700; }"
        "QPushButton#reviewSubtitleToggle { background:transparent; border:none; color:{muted}; font-size:{fSmall}px; }"
        "QPushButton#reviewSubtitleToggle:checked { color:{ink}; font-weight:700; }"
        "QFrame#reviewStepRow { background:transparent; border:none; border-radius:{rCtl}px; }"
        "QFrame#reviewStepRow:hover { background:{hover}; }"
        "QFrame#reviewStepRow[current=\"true\"] { background:{selFill}; }"
        "QFrame#reviewStepRow[marked=\"true\"] { background:{warnSoft}; }"
        "QLabel#reviewStepTitle { color:{ink}; font-size:{fBody}px; font-weight:400; background:transparent; }"
        "QLabel#reviewStepTitle[current=\"true\"] { font-weight:700; }"
        "QLabel#reviewStepDetail { color:{muted}; font-size:{fSmall}px; background:transparent; }"
        "QLabel#reviewStepTime { color:{muted}; background:transparent; }"
        "QPushButton[objectName^=\"reviewReason_\"] { background:{surface}; border:1px solid {line}; "
        "border-radius:11px;"
        " color:{ink}; font-size:{fSmall}px; padding:0 10px; min-height:22px; }"
        "QPushButton[objectName^=\"reviewReason_\"]:checked { border-color:{warn}; color:{warn}; font-weight:700; }"
        "QFrame#reviewNotes, QFrame#reviewFileInfo { background:{surface2}; border:none; border-radius:{rApp}px; }"
        "QLabel#reviewNotesTitle { color:{ink}; font-size:{fBody}px; font-weight:700; background:transparent; }"
        "QLabel#reviewNotesCount, QLabel#reviewFileInfoText, QLabel#reviewFileInfoPath"
        " { color:{muted}; font-size:{fSmall}px; background:transparent; }"
        "QPlainTextEdit#reviewInstruction { background:{surface}; border:1px solid {line}; border-radius:{rCtl}px;"
        " color:{ink}; font-size:{fSmall}px; padding:6px; }"
        "QListWidget#reviewSubtitleList { background:transparent; border:none; color:{ink}; font-size:{fSmall}px; }"
        "QListWidget#reviewSubtitleList::item { padding:8px 12px; border:none; border-radius:{rCtl}px; }"
        "QListWidget#reviewSubtitleList::item:hover { background:{hover}; }"
        "QListWidget#reviewSubtitleList::item:selected { background:{selFill}; color:{ink}; }"
        "QScrollArea#reviewStepList, QWidget#reviewRowsHost { background:transparent; border:none; }");
    const Palette& p = UiStyle::palette();
    // The keys include both braces, so {surface} does not match inside {surface2}, nor {warn}
    // inside {warnSoft}, and the entries may stand in any order. The braces of the rules
    // themselves are left alone, as a space follows the opening one. The hud colours are
    // constants, so the stage, its poster text and the caption look the same in every palette.
    // Sizes are bare numbers because the template writes the unit: "font-size:{fSmall}px" becomes
    // "font-size:12px".
    const std::pair<const char*, QString> values[] = { { "{ink}", p.ink }, { "{muted}", p.muted },
        { "{surface}", p.surface }, { "{surface2}", p.surface2 }, { "{line}", p.line }, { "{hover}", p.hoverBg },
        { "{selFill}", p.selectedFill }, { "{warnSoft}", p.warningSoft }, { "{warn}", p.warning },
        { "{hudBg}", QStringLiteral("#1D2026") }, { "{hudText}", QStringLiteral("#ECEEF1") },
        { "{hudText2}", QStringLiteral("#A9AFB8") }, { "{fHead}", QStringLiteral("20") },
        { "{fMed}", QStringLiteral("14") }, { "{fBody}", QStringLiteral("13") }, { "{fSmall}", QStringLiteral("12") },
        { "{rCard}", QStringLiteral("12") }, { "{rApp}", QStringLiteral("10") }, { "{rCtl}", QStringLiteral("8") },
        { "{rSm}", QStringLiteral("6") } };
    // Each pass replaces every occurrence of one key, and a key the template does not use changes
    // nothing. A placeholder without an entry in the table would stay in the sheet as literal
    // text, so a new one has to be added in both places.
    for (const auto& [key, value] : values)
        qss.replace(QLatin1String(key), value);
    return qss;
}

} // namespace orvanta
