// The home page's style sheet, filled in from the palette of the theme in use.
#include "ui/main/home/HomeView.h"

#include "ui/kit/UiStyle.h"

namespace orvanta {

QString HomeView::pageQss()
{
    const Palette& p = UiStyle::palette();
    // Each arg call fills the lowest-numbered markers still open, so the calls must follow the
    // numbers and not the places in the text: %7, the canvas, stands first in the sheet but is
    // filled last. The plain QLabel rule sets the default colour and size, which the rules with an
    // object name override because they are more specific.
    return QStringLiteral(
        "QWidget#homeView { background:%7; }"
        "QScrollArea#homeRecordScroll { background:transparent; border:none; }"
        "QWidget#homeRecordPage, QWidget#homeSrcBar, QWidget#homeRecBar, QStackedWidget#homeTopStack, "
        "QStackedWidget#homeLeftStack, QStackedWidget#homeRightStack { background:transparent; }"
        "QLabel { background:transparent; color:%1; font-size:%2px; }"
        "QLabel#homePanelTitle, QLabel#homeRecentTitle { font-weight:700; }"
        "QLabel#homeRowKey, QLabel#homeTargetLabel, QLabel#homeRecSummary, QLabel#homeStatsLabel, "
        "QLabel#homeAiRest, QLabel#homeCapacityLabel, QLabel#homeMarksCount { color:%3; }"
        "QLabel#homeAudioHint { color:%4; font-size:%5px; }"
        "QLabel#homeClockLabel { font-size:%6px; font-weight:700; }"
        "QLabel#homeAiLead { font-weight:700; }")
        .arg(p.ink)
        .arg(13)
        .arg(p.muted, p.warning)
        .arg(12)
        .arg(48)
        .arg(p.canvas);
}

} // namespace orvanta
