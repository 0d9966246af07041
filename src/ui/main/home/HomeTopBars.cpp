// The top bars of the home page's record card: the source segment with the target label before a
// recording, and the REC pill with its summary while one runs.
#include "ui/main/home/HomeView.h"

#include "platform/widgets/CaptureExclusion.h"
#include "ui/main/home/HomeWidgets.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace orvanta {

using namespace home;
using services::RecordingPrefs;
using services::RecordingState;

// Builds the three source buttons and the target label, which starts empty. A choice travels from
// the button's toggled signal to selectSource, and the buttons are kept in m_sourceButtons for
// later access.
QWidget* HomeView::buildSourceBar()
{
    auto* bar = new QWidget(m_topStack);
    bar->setObjectName(QStringLiteral("homeSrcBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);

    auto* segment = new QFrame(bar);
    segment->setObjectName(QStringLiteral("homeSourceSeg"));
    UiStyle::bindStyleSheet(segment, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QFrame#homeSourceSeg { background:%1; border:1px solid %2; border-radius:%3px; }")
            .arg(p.surface2, p.border)
            .arg(8);
    });
    auto* segmentLayout = new QHBoxLayout(segment);
    segmentLayout->setContentsMargins(3, 3, 3, 3);
    segmentLayout->setSpacing(0);

    struct SourceButton {
        const char* objectName;
        QString text;
        RecordingPrefs::Source source;
        IconFactory::Kind icon;
    };
    // The order here fixes both the places on screen and the indexes in m_sourceButtons: 0 is the
    // full screen, 1 the region and 2 the window.
    const SourceButton buttons[] = {
        { "homeSourceFullscreen", tr("全屏"), RecordingPrefs::Source::Fullscreen, IconFactory::Monitor },
        { "homeSourceRegion", tr("区域"), RecordingPrefs::Source::Region, IconFactory::Crop },
        { "homeSourceWindow", tr("窗口"), RecordingPrefs::Source::Window, IconFactory::AppWindow },
    };
    // One source at a time, chosen on the checked state so a screen reader's toggle acts as a click.
    auto* sourceGroup = new QButtonGroup(segment);
    // Checking one button unchecks the one before, so a change of source sends two toggled
    // signals, one off and one on.
    sourceGroup->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        const SourceButton& b = buttons[i];
        auto* button = new QPushButton(b.text, segment);
        button->setObjectName(QString::fromLatin1(b.objectName));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumWidth(100);
        // Copied because `b` refers to the local array, which is gone by the time the lambdas
        // below run.
        const IconFactory::Kind kind = b.icon;
        // A style sheet cannot recolour an icon already drawn, so the icon is made again in the
        // colour that suits the checked state. It has to run on two occasions: when the sheet is
        // made, for a new palette, and when the button is toggled.
        const auto remakeIcon = [button, kind] {
            const Palette& p = UiStyle::palette();
            setIcon(button, kind, button->isChecked() ? p.surface : p.muted, 14);
        };
        UiStyle::bindStyleSheet(button, [remakeIcon] {
            remakeIcon();
            const Palette& p = UiStyle::palette();
            // The marker %3 stands twice, and a single arg call fills both, which pins the height
            // to 30 px from below and above.
            return QStringLiteral("QPushButton { background:transparent; border:none; border-radius:%1px; color:%2; "
                                  "padding:0 12px; min-height:%3px; max-height:%3px; }"
                                  "QPushButton:hover { background:%4; }"
                                  "QPushButton:checked { background:%5; color:%6; font-weight:700; }"
                                  "QPushButton:disabled { color:%7; }")
                .arg(6)
                .arg(p.muted)
                .arg(30)
                .arg(p.hoverBg, p.swOn, p.surface, p.faint);
        });
        connect(button, &QPushButton::toggled, this, remakeIcon);
        const RecordingPrefs::Source source = b.source;
        // The button switching off is ignored, so one change selects once. The comparison with
        // m_prefs.source also keeps a button that is checked merely to match the stored preference
        // from selecting that source again.
        connect(button, &QPushButton::toggled, this, [this, source](bool on) {
            if (on && source != m_prefs.source)
                selectSource(source);
        });
        sourceGroup->addButton(button);
        segmentLayout->addWidget(button);
        m_sourceButtons[i] = button;
    }
    layout->addWidget(segment, 0, Qt::AlignVCenter);
    m_targetLabel = label(QStringLiteral("homeTargetLabel"), QString(), bar);
    layout->addWidget(m_targetLabel);
    layout->addStretch(1);
    return bar;
}

// Builds the bar shown while a recording runs: pill and summary at the left, and at the right the
// hint about the control bar, pushed there by the stretch. The summary starts empty.
QWidget* HomeView::buildRecordingBar()
{
    auto* bar = new QWidget(m_topStack);
    bar->setObjectName(QStringLiteral("homeRecBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);

    m_recPill = label(QStringLiteral("homeRecPill"), tr("● REC"), bar);
    // The function reads m_state when it runs, so the sheet must be made again on a pause or
    // resume for the pill to change between the recording colours and the muted ones. Its text
    // stays the same in both states.
    UiStyle::bindStyleSheet(m_recPill, [this] {
        const Palette& p = UiStyle::palette();
        const bool paused = m_state == RecordingState::Paused;
        return QStringLiteral("QLabel#homeRecPill { background:%1; color:%2; border-radius:%3px; padding:3px 10px; "
                              "font-weight:700; }")
            .arg(paused ? p.surface3 : p.rec, paused ? p.muted : p.onBrand)
            .arg(10);
    });
    layout->addWidget(m_recPill, 0, Qt::AlignVCenter);
    m_recSummary = label(QStringLiteral("homeRecSummary"), QString(), bar);
    layout->addWidget(m_recSummary);
    layout->addStretch(1);

    auto* hint = label(QStringLiteral("homeOverlayHint"), tr("浮条不会被录进去"), bar);
    UiStyle::bindStyleSheet(hint, [] { return QStringLiteral("color:%1;").arg(UiStyle::palette().muted); });
    // Only true where the platform keeps the control bar out of the picture.
    hint->setVisible(platform::canExcludeFromCapture());
    layout->addWidget(hint);
    return bar;
}

} // namespace orvanta
