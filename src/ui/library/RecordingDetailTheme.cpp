// The recording detail page on a theme switch: its widgets restyle themselves through their
// bound sheets, icons and pictures; what also depends on the page's state is drawn again here.
// Nothing is built again, so the recording, the tab with its count badges, an open title editor,
// the player and the cut and subtitle panels stay as they are.
#include "ui/library/RecordingDetailView.h"

#include "ui/kit/UiStyle.h"

namespace orvanta
{

void RecordingDetailView::applyTheme()
{
    setCurrentTab(currentTab()); // the tab buttons: checked or not, with room for their badges
    updateFavoriteButton();
    updatePlayButtonIcon();
    applyPosterPixmap();
    if (recording.id > 0) {
        fillMarks(); // the marks' colours on the seek slider
        reloadAiAssets(); // the asset rows' icons: done or not
    }
}

} // namespace orvanta
