// The "AI 产物" rows of the recording detail page and the cut tab's count badge: counted from the
// database when what they count changes, drawn again from those counts on a theme switch.
#include "ui/library/RecordingDetailView.h"

#include "database/Chapter.h"
#include "database/CutDecision.h"
#include "database/Subtitle.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QLabel>

namespace orvanta
{

namespace
{

void setAssetIcon(QLabel* label, bool done, IconFactory::Kind notDone)
{
    if (!label)
        return;
    const Palette& p = UiStyle::palette();
    label->setPixmap(IconFactory::renderPixmap(done ? IconFactory::CircleCheck : notDone,
        UiStyle::color(done ? p.success : p.faint), 17, label->devicePixelRatioF()));
}

void setAssetStatus(QLabel* label, const QString& text)
{
    if (label)
        label->setText(text);
}

} // namespace

void RecordingDetailView::reloadAiAssets()
{
    assetCounts = {};
    assetCounts.subtitles = int(database::Subtitle::findByRecording(recording.id).size());
    assetCounts.chapters = int(database::Chapter::findByRecording(recording.id).size());
    // A plan is there as soon as it has a cut point, whatever the user decided about them: a plan
    // whose cuts were all turned down is a reviewed plan, not a missing one.
    for (const database::CutDecision& decision : database::CutDecision::findByRecording(recording.id)) {
        if (decision.decisionType != QLatin1String("cut"))
            continue;
        ++assetCounts.plannedCuts;
        if (decision.accepted)
            ++assetCounts.acceptedCuts;
    }
    paintAiAssets();
}

void RecordingDetailView::paintAiAssets()
{
    const int subtitles = assetCounts.subtitles;
    const int chapters = assetCounts.chapters;
    const int plannedCuts = assetCounts.plannedCuts;
    const int acceptedCuts = assetCounts.acceptedCuts;
    const bool hasSummary = !recording.summary.isEmpty();

    setAssetIcon(subtitleAssetIcon, subtitles > 0, IconFactory::Captions);
    setAssetIcon(insightAssetIcon, hasSummary || chapters > 0, IconFactory::WandSparkles);
    setAssetIcon(cutAssetIcon, plannedCuts > 0, IconFactory::Scissors);

    setAssetStatus(subtitleAssetStatus, subtitles > 0 ? tr("%1 句").arg(subtitles) : tr("未生成"));
    setAssetStatus(insightAssetStatus,
        hasSummary || chapters > 0 ? tr("%1 · %2 章").arg(hasSummary ? tr("已有摘要") : tr("无摘要")).arg(chapters)
                                   : tr("未生成"));
    setTabCount(Tab::Cut, plannedCuts);
    QString cutStatus = tr("未生成");
    if (acceptedCuts > 0)
        cutStatus = tr("待剪 %1 项").arg(acceptedCuts);
    else if (plannedCuts > 0)
        cutStatus = tr("%1 项都保留").arg(plannedCuts);
    setAssetStatus(cutAssetStatus, cutStatus);
}

} // namespace orvanta
