// The home page's layout: the AI row over the record face and the AI live face, the record card
// with its three columns (or the monitor over the two panels where they do not fit side by side)
// and the button row.
#include "ui/main/home/HomeView.h"

#include "ui/main/home/AiLiveView.h"
#include "ui/main/home/HomeWidgets.h"
#include "ui/main/home/MonitorPreview.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvanta {

using namespace home;

namespace {

    // The widths of the record card's parameter and sound panels and of its monitor.
    constexpr int kSidePanelWidth = 272;
    constexpr int kMonitorWidth = 440;

    // The selector names this one stack, so the transparent background is not inherited by the
    // cards and labels inside it.
    QStackedWidget* transparentStack(const QString& objectName, QWidget* parent)
    {
        auto* stack = new QStackedWidget(parent);
        stack->setObjectName(objectName);
        stack->setStyleSheet(QStringLiteral("QStackedWidget#%1 { background:transparent; }").arg(objectName));
        return stack;
    }

} // namespace

// Builds the page from top to bottom: the AI row, then the stack with the scrolling record face
// and the AI live face. Other methods use the widgets made here without checking them, so this has
// to run before any setter or refresh.
void HomeView::setupUi()
{
    UiStyle::bindStyleSheet(this, pageQss);
    setAttribute(Qt::WA_StyledBackground);
    UiStyle::onThemeChanged(this, [this] {
        rebuildRecent();
        refresh();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(16);
    layout->addWidget(buildAiRow(), 0);

    m_faceStack = transparentStack(QStringLiteral("homeFaceStack"), this);
    auto* recordPage = new QWidget(m_faceStack);
    recordPage->setObjectName(QStringLiteral("homeRecordPage"));
    auto* pageLayout = new QVBoxLayout(recordPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(24);
    // The card and the recent row are placed in the page's layout, which makes them children of
    // recordPage, so they scroll together.
    m_recordCard = buildRecordCard();
    pageLayout->addWidget(m_recordCard);
    m_recentRow = buildRecentRow();
    pageLayout->addWidget(m_recentRow);
    pageLayout->addStretch(1);
    // A window too short for the card and the recent works scrolls this face, never sideways.
    m_recordScroll = new QScrollArea(m_faceStack);
    m_recordScroll->setObjectName(QStringLiteral("homeRecordScroll"));
    m_recordScroll->setFrameShape(QFrame::NoFrame);
    // Lets the scroll area resize the page with its viewport; otherwise the page would keep its
    // own size and the card could not follow the window's width.
    m_recordScroll->setWidgetResizable(true);
    m_recordScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_recordScroll->viewport()->setAutoFillBackground(false);
    m_recordScroll->setWidget(recordPage);
    // The viewport is watched and not the page, because its width is the room really available.
    // The page inside can be held wider by the card's minimum width.
    m_recordScroll->viewport()->installEventFilter(this);
    m_faceStack->addWidget(m_recordScroll);

    m_aiLiveView = new AiLiveView(m_faceStack);
    m_faceStack->addWidget(m_aiLiveView);
    connect(m_aiLiveView, &AiLiveView::takeoverRequested, this, &HomeView::takeoverRequested);
    connect(m_aiLiveView, &AiLiveView::pauseResumeRequested, this, &HomeView::aiPauseResumeRequested);
    connect(m_aiLiveView, &AiLiveView::stopRequested, this, &HomeView::aiStopRequested);
    connect(m_aiLiveView, &AiLiveView::resumeEmergencyRequested, this, &HomeView::resumeEmergencyRequested);
    connect(m_aiLiveView, &AiLiveView::homeRequested, this, [this] {
        // Only the view changes: the pin keeps the home page in front while the AI run goes on,
        // until the user goes back to the scene or the run's active state changes.
        m_homePinned = true;
        refresh();
    });
    layout->addWidget(m_faceStack, 1);

    buildToast();
}

// Order matters here: the side stacks must exist before their panels, which take them as parents,
// and placeCardBody needs the three body widgets and both layouts.
QFrame* HomeView::buildRecordCard()
{
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("homeRecordCard"));
    UiStyle::bindStyleSheet(card, [] { return cardQss(QStringLiteral("homeRecordCard"), UiStyle::palette().surface); });
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(0);

    m_topStack = transparentStack(QStringLiteral("homeTopStack"), card);
    // A fixed height keeps the card from jumping when the source bar and the recording bar are
    // exchanged.
    m_topStack->setFixedHeight(60);
    m_topStack->addWidget(buildSourceBar());
    m_topStack->addWidget(buildRecordingBar());
    layout->addWidget(m_topStack);

    m_cardBody = new QGridLayout;
    m_cardBody->setContentsMargins(16, 16, 16, 0);
    m_cardBody->setSpacing(16);
    m_leftStack = transparentStack(QStringLiteral("homeLeftStack"), card);
    m_leftStack->setFixedWidth(kSidePanelWidth);
    // In the top, left and right stacks alike, page 0 belongs to setting up a recording and page 1
    // to a running one. Keep the order the same when adding pages.
    m_leftStack->addWidget(buildParamsPanel());
    m_leftStack->addWidget(buildMarksPanel());

    m_monitorPreview = new MonitorPreview(card);
    m_monitorPreview->setObjectName(QStringLiteral("homeMonitorPreview"));
    m_monitorPreview->setAttribute(Qt::WA_TranslucentBackground);
    m_monitorPreview->setStyleSheet(QStringLiteral("background: transparent;"));
    m_monitorPreview->setFixedWidth(kMonitorWidth);
    m_monitorPreview->setMinimumHeight(271);
    m_monitorPreview->setProperty("frameState", QStringLiteral("idle"));

    m_rightStack = transparentStack(QStringLiteral("homeRightStack"), card);
    m_rightStack->setFixedWidth(kSidePanelWidth);
    m_rightStack->addWidget(buildAudioPanel());
    m_rightStack->addWidget(buildClockPanel());
    // The grid is still empty at this point. It joins the card's layout first, and placeCardBody
    // puts the widgets into it below.
    layout->addLayout(m_cardBody);

    layout->addSpacing(24);
    buildButtonRow(layout);
    m_cardBelow = new QHBoxLayout;
    m_cardBelow->setContentsMargins(16, 0, 16, 0);
    m_cardBelow->setSpacing(16);
    layout->addLayout(m_cardBelow);
    placeCardBody(true);
    return card;
}

// Moves the two side stacks and the monitor between two arrangements: all three in m_cardBody, or
// the monitor there and the stacks in m_cardBelow, under the buttons. The widgets are kept and
// only change layouts, so their state survives a switch.
void HomeView::placeCardBody(bool wide)
{
    // Resizing calls this very often, and only a real change of arrangement may rebuild the
    // layouts. For the first call to place anything, the member must start with a value other than
    // 1.
    if (m_cardBodyWide == int(wide))
        return;
    m_cardBodyWide = int(wide);
    for (QWidget* w : { static_cast<QWidget*>(m_leftStack), static_cast<QWidget*>(m_monitorPreview),
             static_cast<QWidget*>(m_rightStack) }) {
        // Which layout holds a widget depends on the last arrangement. Removing it from both is
        // simple, and a layout that does not hold it ignores the call.
        m_cardBody->removeWidget(w);
        m_cardBelow->removeWidget(w);
    }
    // With the stacks already removed, only the stretches of the narrow arrangement are left.
    // takeAt hands over ownership, so each one must be deleted here.
    while (QLayoutItem* item = m_cardBelow->takeAt(0))
        delete item;
    // A grid keeps its column stretches after its widgets are gone. Without this reset, the outer
    // columns of the narrow arrangement would still claim room in the wide one.
    for (int column = 0; column < 3; ++column)
        m_cardBody->setColumnStretch(column, 0);
    if (wide) {
        m_cardBody->addWidget(m_leftStack, 0, 0);
        m_cardBody->addWidget(m_monitorPreview, 0, 1, Qt::AlignHCenter | Qt::AlignTop);
        m_cardBody->addWidget(m_rightStack, 0, 2);
        m_cardBody->setColumnStretch(1, 1);
        m_cardBelow->setContentsMargins(16, 0, 16, 0);
        return;
    }
    // Narrow: the monitor and the buttons first, the two panels side by side under them.
    // The monitor alone in the middle column, as wide as it is, so its height is the one for its
    // own width.
    m_cardBody->addWidget(m_monitorPreview, 0, 1, Qt::AlignHCenter | Qt::AlignTop);
    // Equal stretch in the two empty outer columns keeps the monitor centred.
    m_cardBody->setColumnStretch(0, 1);
    m_cardBody->setColumnStretch(2, 1);
    m_cardBelow->setContentsMargins(16, 16, 16, 0);
    m_cardBelow->addStretch(1);
    m_cardBelow->addWidget(m_leftStack);
    m_cardBelow->addWidget(m_rightStack);
    m_cardBelow->addStretch(1);
}

bool HomeView::eventFilter(QObject* watched, QEvent* event)
{
    // The room the record face has decides the card's arrangement: the three columns need the
    // panels, the monitor, the gaps between them and the card's margins.
    if (m_recordScroll && watched == m_recordScroll->viewport() && event->type() == QEvent::Resize) {
        const int room = m_recordScroll->viewport()->width();
        // Two panels of 272, the monitor's 440, four times 16 for two gaps and two margins, and 2
        // more make 1050. A viewport of 1050 gets three columns, one of 1049 the narrow form. The
        // 16s repeat the spacing and margins set in buildRecordCard.
        placeCardBody(room >= 2 * kSidePanelWidth + kMonitorWidth + 4 * 16 + 2);
    }
    // The resize is only observed: the base class returns false, so the viewport still handles the
    // event itself.
    return QWidget::eventFilter(watched, event);
}

// Adds the row of main buttons to the card's layout. That layout must already belong to a widget,
// since its parentWidget becomes the parent of each button.
void HomeView::buildButtonRow(QVBoxLayout* card)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    QWidget* owner = card->parentWidget();

    m_pauseButton = new QPushButton(owner);
    m_pauseButton->setObjectName(QStringLiteral("homePauseButton"));
    m_pauseButton->setAccessibleName(tr("暂停或继续录制"));
    connect(m_pauseButton, &QPushButton::clicked, this, &HomeView::pauseResumeRequested);

    m_startButton = new QPushButton(owner);
    m_startButton->setObjectName(QStringLiteral("homeStartButton"));
    m_startButton->setCursor(Qt::PointingHandCursor);
    m_startButton->setMinimumWidth(260);
    connect(m_startButton, &QPushButton::clicked, this, &HomeView::onMainButton);

    m_markButton = new QPushButton(tr("打点"), owner);
    m_markButton->setObjectName(QStringLiteral("homeMarkButton"));
    bindIcon(m_markButton, IconFactory::Flag, inkToken, 16);
    UiStyle::applyButtonRole(m_markButton, ButtonRole::Secondary, ButtonSize::XLarge);
    connect(m_markButton, &QPushButton::clicked, this, &HomeView::markRequested);

    m_gearButton = new QPushButton(owner);
    m_gearButton->setObjectName(QStringLiteral("homeGearButton"));
    m_gearButton->setToolTip(tr("录制选项"));
    m_gearButton->setAccessibleName(tr("录制选项"));
    m_gearButton->setFixedSize(44, 44);
    bindIcon(m_gearButton, IconFactory::Settings, inkToken, 18);
    UiStyle::bindStyleSheet(m_gearButton, [] {
        const Palette& p = UiStyle::palette();
        // The radius of 22 is half of the button's fixed 44 pixels, which makes it a circle. The
        // two numbers have to change together.
        return QStringLiteral("QPushButton#homeGearButton { background:%1; border:1px solid %2; border-radius:%3px; }"
                              "QPushButton#homeGearButton:hover { background:%4; }")
            .arg(p.surface, p.border)
            .arg(22)
            .arg(p.surface2);
    });
    connect(m_gearButton, &QPushButton::clicked, this, &HomeView::showGearPopover);

    // Equal stretches at both ends centre the buttons. A hidden button takes no room, so those
    // that remain visible stay centred.
    row->addStretch(1);
    row->addWidget(m_pauseButton);
    row->addWidget(m_startButton);
    row->addWidget(m_markButton);
    row->addWidget(m_gearButton);
    row->addStretch(1);
    card->addLayout(row);
}

} // namespace orvanta
