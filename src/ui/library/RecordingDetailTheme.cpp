// The recording detail page on a theme switch: its widgets restyle themselves through their
// bound sheets, icons and pictures; what also depends on the page's state is drawn again here.
// Nothing is built again, so the recording, the tab with its count badges, an open title editor,
// the player and the cut and subtitle panels stay as they are.
#include "ui/library/RecordingDetailView.h"

#include "ui/kit/ThemeScope.h"
#include "ui/kit/UiStyle.h"

namespace orvanta
{

void RecordingDetailView::applyTheme()
{
    // New colours in the same sizes: the tab buttons' new sheets have nothing measured again.
    ThemeScope::restyleColours(this, [this] {
        setCurrentTab(currentTab()); // the tab buttons: checked or not, with room for their badges
    });
    updateFavoriteButton();
    updatePlayButtonIcon();
    applyPosterPixmap();
    // From what the page holds: a theme switch reads nothing from the database.
    if (recording.id > 0) {
        paintMarkTicks(); // the marks' colours on the seek slider
        paintAiAssets(); // the asset rows' icons: done or not
    }
}

} // namespace orvanta
