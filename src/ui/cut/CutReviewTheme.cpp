// The cut review panel on a theme switch: its sheets follow through their bindings, the icons and
// what is painted or written with the colours of the moment are made again.
#include "ui/cut/CutReviewPanel.h"
#include "ui/cut/CutReviewTimeline.h"

#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QListWidget>
#include <QPushButton>

namespace orvanta
{

// Sheets follow the palette through their bindings; what is painted or written with colours of
// the moment is written again.
void CutReviewPanel::restyle()
{
    setPanelIcons();
    for (int i = 0; i < decisionList->count(); ++i) {
        if (QWidget* row = decisionList->itemWidget(decisionList->item(i)))
            setRowIcons(row);
    }
    setSeamMode(seamMode);
    updateReviewHint();
    updateDetail(decisionList->currentRow());
    timelineTrack->update();
}

void CutReviewPanel::setPanelIcons()
{
    const QColor muted = UiStyle::color(UiStyle::palette().muted);
    previewSegmentButton->setIcon(
        IconFactory::make(IconFactory::PlayFilled, UiStyle::color(UiStyle::palette().primary), 15));
    if (auto* out = findChild<QPushButton*>(QStringLiteral("cutEditorTimelineZoomOutButton")))
        out->setIcon(IconFactory::make(IconFactory::Minus, muted, 14));
    if (auto* in = findChild<QPushButton*>(QStringLiteral("cutEditorTimelineZoomInButton")))
        in->setIcon(IconFactory::make(IconFactory::Plus, muted, 14));
}

} // namespace orvanta
