// The cut review panel's detail area built: the preview card, the seam preview with its two
// modes, the current decision's facts and the verdict buttons.
#include "ui/cut/CutReviewPanel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvanta
{

namespace
{

// Makes a label that shows its text literally. By default a QLabel guesses the format, so a file
// name or reason that looks like markup would be rendered as such. The parent owns the label.
QLabel* plainLabel(const QString& objectName, QWidget* parent, bool wrap = false)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

} // namespace

// The current decision: its preview card, the seam, its facts and the verdict buttons.
QScrollArea* CutReviewPanel::buildDetailArea()
{
    detailScroll = new QScrollArea(this);
    detailScroll->setObjectName(QStringLiteral("cutEditorDetailScroll"));
    // The panel follows the width of the scroll area, between 260 and 320 pixels, and the wrapping
    // labels break their lines to fit it.
    detailScroll->setWidgetResizable(true);
    detailScroll->setMinimumWidth(260);
    detailScroll->setMaximumWidth(320);
    detailScroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar, whatever is wider than the viewport can't be reached, so the
    // contents have to fit the width.
    detailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFrame* detail = makePanel(detailScroll, QStringLiteral("cutEditorDetailPanel"));
    // Stays 20 pixels below the scroll area's minimum of 260, which leaves room beside the panel
    // for a vertical scroll bar.
    detail->setMinimumWidth(240);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(16, 16, 16, 16);
    detailLayout->setSpacing(12);
    // buildPreviewCard also sets the preview label fields that updateDetail fills later. It
    // returns the card without placing it, so it is added here.
    detailLayout->addWidget(buildPreviewCard(detail));
    previewSegmentButton = makeButton(
        tr("试听此段"), QStringLiteral("cutEditorPreviewSegmentButton"), tr("在左侧预览里播放这一段（空格）"), detail);
    previewSegmentButton->setIconSize(QSize(15, 15));
    detailLayout->addWidget(previewSegmentButton);
    // Unlike the card, the seam adds its own widgets to the layout, so the place of this call
    // decides where it appears.
    buildSeam(detail, detailLayout);
    detailLayout->addWidget(makeMutedLabel(tr("当前选中决策"), detail));
    // This label and the three fact labels below start out empty. updateDetail gives them their
    // texts, and they wrap because the panel is narrow and the reasons can be long.
    detailTitle = plainLabel(QStringLiteral("cutEditorDetailTitle"), detail, true);
    detailLayout->addWidget(detailTitle);
    detailMeta = plainLabel(QStringLiteral("cutEditorDetailMeta"), detail, true);
    detailLayout->addWidget(detailMeta);
    detailLayout->addWidget(makeMutedLabel(tr("检测指标"), detail));
    detailMetric = plainLabel(QStringLiteral("cutEditorDetailMetric"), detail, true);
    detailLayout->addWidget(detailMetric);
    detailLayout->addWidget(makeMutedLabel(tr("AI 理由"), detail));
    detailReason = plainLabel(QStringLiteral("cutEditorDetailReason"), detail, true);
    detailLayout->addWidget(detailReason);
    // Takes up the spare height, so the verdict buttons sit at the bottom of a tall panel. In a
    // short one they follow the facts and scroll with them.
    detailLayout->addStretch(1);
    acceptSelectedButton = makeButton(tr("接受此剪切"), QStringLiteral("cutEditorAcceptSelectedButton"),
        tr("接受当前选中的剪辑建议，导出时剪除该片段"), detail);
    rejectSelectedButton = makeButton(tr("拒绝此剪切"), QStringLiteral("cutEditorRejectSelectedButton"),
        tr("拒绝当前选中的剪辑建议，导出时保留该片段"), detail);
    adjustBoundaryButton = makeButton(tr("调整剪切边界"), QStringLiteral("cutEditorAdjustBoundaryButton"),
        tr("选择剪辑点后可微调起止边界。"), detail);
    // There is no decision to adjust until updateDetail gets a valid row, which enables the button
    // and puts the current boundaries in its tooltip.
    adjustBoundaryButton->setEnabled(false);
    detailLayout->addWidget(acceptSelectedButton);
    detailLayout->addWidget(rejectSelectedButton);
    detailLayout->addWidget(adjustBoundaryButton);
    // The scroll area takes ownership of the panel here. This comes last because QScrollArea
    // expects the widget to have its layout already.
    detailScroll->setWidget(detail);
    return detailScroll;
}

// The badge, range, action and source of the current decision.
QFrame* CutReviewPanel::buildPreviewCard(QWidget* detail)
{
    auto* card = new QFrame(detail);
    card->setObjectName(QStringLiteral("cutEditorPreviewCard"));
    card->setFrameShape(QFrame::StyledPanel);
    // Keeps the card from collapsing while its texts are short or still empty.
    card->setMinimumHeight(132);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 12, 12, 12);
    cardLayout->setSpacing(8);
    // The only label of the card that doesn't wrap: it holds a short type name or the placeholder.
    previewBadge = plainLabel(QStringLiteral("cutEditorPreviewBadge"), card);
    previewBadge->setAlignment(Qt::AlignCenter);
    // The left alignment keeps the badge as wide as its text. Without it the layout would stretch
    // the badge across the whole card.
    cardLayout->addWidget(previewBadge, 0, Qt::AlignLeft);
    previewRange = plainLabel(QStringLiteral("cutEditorPreviewRange"), card, true);
    previewAction = plainLabel(QStringLiteral("cutEditorPreviewAction"), card, true);
    previewSource = plainLabel(QStringLiteral("cutEditorPreviewSource"), card, true);
    // These three do fill the width of the card, so their text is centred inside the label
    // instead.
    for (QLabel* label : { previewRange, previewAction, previewSource }) {
        label->setAlignment(Qt::AlignCenter);
        cardLayout->addWidget(label);
    }
    return card;
}

// The seam preview with its two modes: the sentences around the cut.
void CutReviewPanel::buildSeam(QWidget* detail, QVBoxLayout* detailLayout)
{
    // The heading and the mode buttons get a widget of their own, so they form one row in the
    // vertical layout.
    auto* seamHead = new QWidget(detail);
    seamHead->setObjectName(QStringLiteral("cutEditorSeamHead"));
    auto* seamHeadLayout = new QHBoxLayout(seamHead);
    seamHeadLayout->setContentsMargins(0, 0, 0, 0);
    seamHeadLayout->setSpacing(6);
    seamHeadLayout->addWidget(makeMutedLabel(tr("衔接预览"), seamHead));
    // Pushes the two mode buttons to the right edge, away from the heading.
    seamHeadLayout->addStretch(1);
    seamAfterModeButton = makeButton(tr("剪掉后"), QStringLiteral("cutEditorSeamAfterModeButton"),
        tr("预览这一段被剪掉之后，前后两句如何相接"), seamHead);
    seamOriginalModeButton = makeButton(
        tr("保留原段"), QStringLiteral("cutEditorSeamOriginalModeButton"), tr("预览保留这一段时的原始顺序"), seamHead);
    // The buttons aren't put in an exclusive group, so setSeamMode is what keeps exactly one of
    // them checked. Neither is checked here.
    for (QPushButton* button : { seamAfterModeButton, seamOriginalModeButton }) {
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        // A dynamic property, which a style sheet can use to select these two buttons.
        button->setProperty("seamMode", true);
        seamHeadLayout->addWidget(button);
    }
    detailLayout->addWidget(seamHead);
    auto* seam = new QFrame(detail);
    seam->setObjectName(QStringLiteral("cutEditorSeam"));
    auto* seamLayout = new QVBoxLayout(seam);
    seamLayout->setContentsMargins(10, 8, 10, 8);
    seamLayout->setSpacing(6);
    // Plain texts, except the mark, whose span is built from escaped parts.
    seamBefore = plainLabel(QStringLiteral("cutEditorSeamBefore"), seam, true);
    seamMark = new QLabel(seam);
    seamMark->setObjectName(QStringLiteral("cutEditorSeamMark"));
    // Set explicitly so the mark is always read as markup and never guessed from its text. Whoever
    // sets this label has to escape the parts put into it, as updateSeamPreview does.
    seamMark->setTextFormat(Qt::RichText);
    seamMark->setAlignment(Qt::AlignCenter);
    seamAfter = plainLabel(QStringLiteral("cutEditorSeamAfter"), seam, true);
    // Top to bottom follows the order in time: the sentence before the cut, the cut, the sentence
    // after it.
    seamLayout->addWidget(seamBefore);
    seamLayout->addWidget(seamMark);
    seamLayout->addWidget(seamAfter);
    detailLayout->addWidget(seam);
}

} // namespace orvanta
