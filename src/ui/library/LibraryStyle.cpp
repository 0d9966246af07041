// The works library page's style sheet, filled in from the palette of the theme in use.
#include "ui/library/LibraryView.h"

#include "ui/kit/UiStyle.h"

namespace orvanta
{

// Builds one style sheet string for the page, whose selectors find their widgets by object name,
// so renaming a widget drops its look without an error. Four palette colours fill the places %1 to
// %4, and a place that occurs several times gets the same colour everywhere. The toast's colours
// are written out, so they stay the same in every theme.
QString LibraryView::pageStyleSheet()
{
    const Palette& p = UiStyle::palette();
    // The order of the arguments must follow the numbers: %1 surface2, %2 muted, %3 ink, %4
    // surface.
    return QStringLiteral(
        "QWidget#libraryView { background:transparent; }"
        "QFrame#libraryFilterGroup { background:%1; border-radius:8px; }"
        "QFrame#libraryFilterGroup QPushButton { background:transparent; border:none; border-radius:6px; color:%2;"
        " font-size:12px; padding:0 12px; min-height:26px; }"
        "QFrame#libraryFilterGroup QPushButton:hover { color:%3; }"
        "QFrame#libraryFilterGroup QPushButton:checked { background:%4; color:%3; font-weight:700; }"
        "QLabel#librarySummary { color:%2; font-size:12px; }"
        "QLabel#libraryEmptyText, QLabel#trashEmpty { color:%2; font-size:13px; }"
        "QLabel#trashTitle { color:%3; font-size:16px; font-weight:700; }"
        "QScrollArea#libraryScroll, QWidget#libraryGridHost { background:transparent; border:none; }"
        "QFrame#libraryToast { background:#1D2026; border-radius:8px; }"
        "QFrame#libraryToast QLabel { color:#ECEEF1; font-size:13px; }"
        "QFrame#libraryToast QPushButton { background:transparent; border:none; color:#FBBF24; font-weight:700;"
        " font-size:13px; padding:0 6px; }")
        .arg(p.surface2, p.muted, p.ink, p.surface);
}

} // namespace orvanta
