#include "ui/main/home/HomeView.h"

#include "platform/widgets/CaptureExclusion.h"
#include "ui/kit/ToolTips.h"
#include "ui/main/home/AiLiveView.h"
#include "ui/main/home/HomeWidgets.h"
#include "ui/main/home/MonitorPreview.h"
#include "ui/main/model/AiLiveModel.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta {

using namespace home;
using services::RecordingOwner;
using services::RecordingPrefs;
using services::RecordingState;

namespace {

    // The widths of the record card's parameter and sound panels and of its monitor.
    constexpr int kSidePanelWidth = 272;
    constexpr int kMonitorWidth = 440;

    QStackedWidget* transparentStack(const QString& objectName, QWidget* parent)
    {
        auto* stack = new QStackedWidget(parent);
        stack->setObjectName(objectName);
        stack->setStyleSheet(QStringLiteral("QStackedWidget#%1 { background:transparent; }").arg(objectName));
        return stack;
    }

    QString pageQss()
    {
        const Palette& p = UiStyle::palette();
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

    QString soundName(const RecordingPrefs& prefs)
    {
        if (prefs.recordMicrophone && prefs.recordSystemAudio)
            return HomeView::tr("麦克风 + 系统声");
        if (prefs.recordMicrophone)
            return HomeView::tr("麦克风");
        if (prefs.recordSystemAudio)
            return HomeView::tr("系统声");
        return HomeView::tr("无声");
    }

    QString withHotkey(const QString& text, const QString& hotkey)
    {
        return hotkey.isEmpty() ? text : QStringLiteral("%1   %2").arg(text, hotkey);
    }

} // namespace

HomeView::HomeView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("homeView"));
    copyText_ = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    setupUi();
    setPrefs(RecordingPrefs());
    RecordingPrefs::subscribe(this, [this] { setPrefs(RecordingPrefs::load()); });
    refresh();
}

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
    m_recordCard = buildRecordCard();
    pageLayout->addWidget(m_recordCard);
    m_recentRow = buildRecentRow();
    pageLayout->addWidget(m_recentRow);
    pageLayout->addStretch(1);
    // A window too short for the card and the recent works scrolls this face, never sideways.
    m_recordScroll = new QScrollArea(m_faceStack);
    m_recordScroll->setObjectName(QStringLiteral("homeRecordScroll"));
    m_recordScroll->setFrameShape(QFrame::NoFrame);
    m_recordScroll->setWidgetResizable(true);
    m_recordScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_recordScroll->viewport()->setAutoFillBackground(false);
    m_recordScroll->setWidget(recordPage);
    m_recordScroll->viewport()->installEventFilter(this);
    m_faceStack->addWidget(m_recordScroll);

    m_aiLiveView = new AiLiveView(m_faceStack);
    m_faceStack->addWidget(m_aiLiveView);
    connect(m_aiLiveView, &AiLiveView::takeoverRequested, this, &HomeView::takeoverRequested);
    connect(m_aiLiveView, &AiLiveView::pauseResumeRequested, this, &HomeView::aiPauseResumeRequested);
    connect(m_aiLiveView, &AiLiveView::stopRequested, this, &HomeView::aiStopRequested);
    connect(m_aiLiveView, &AiLiveView::resumeEmergencyRequested, this, &HomeView::resumeEmergencyRequested);
    connect(m_aiLiveView, &AiLiveView::homeRequested, this, [this] {
        m_homePinned = true;
        refresh();
    });
    layout->addWidget(m_faceStack, 1);

    buildToast();
}

QFrame* HomeView::buildRecordCard()
{
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("homeRecordCard"));
    UiStyle::bindStyleSheet(card, [] { return cardQss(QStringLiteral("homeRecordCard"), UiStyle::palette().surface); });
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(0);

    m_topStack = transparentStack(QStringLiteral("homeTopStack"), card);
    m_topStack->setFixedHeight(60);
    m_topStack->addWidget(buildSourceBar());
    m_topStack->addWidget(buildRecordingBar());
    layout->addWidget(m_topStack);

    m_cardBody = new QGridLayout;
    m_cardBody->setContentsMargins(16, 16, 16, 0);
    m_cardBody->setSpacing(16);
    m_leftStack = transparentStack(QStringLiteral("homeLeftStack"), card);
    m_leftStack->setFixedWidth(kSidePanelWidth);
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

void HomeView::placeCardBody(bool wide)
{
    if (m_cardBodyWide == int(wide))
        return;
    m_cardBodyWide = int(wide);
    for (QWidget* w : { static_cast<QWidget*>(m_leftStack), static_cast<QWidget*>(m_monitorPreview),
             static_cast<QWidget*>(m_rightStack) }) {
        m_cardBody->removeWidget(w);
        m_cardBelow->removeWidget(w);
    }
    while (QLayoutItem* item = m_cardBelow->takeAt(0))
        delete item;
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
        placeCardBody(room >= 2 * kSidePanelWidth + kMonitorWidth + 4 * 16 + 2);
    }
    return QWidget::eventFilter(watched, event);
}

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
    const SourceButton buttons[] = {
        { "homeSourceFullscreen", tr("全屏"), RecordingPrefs::Source::Fullscreen, IconFactory::Monitor },
        { "homeSourceRegion", tr("区域"), RecordingPrefs::Source::Region, IconFactory::Crop },
        { "homeSourceWindow", tr("窗口"), RecordingPrefs::Source::Window, IconFactory::AppWindow },
    };
    // One source at a time, chosen on the checked state so a screen reader's toggle acts as a click.
    auto* sourceGroup = new QButtonGroup(segment);
    sourceGroup->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        const SourceButton& b = buttons[i];
        auto* button = new QPushButton(b.text, segment);
        button->setObjectName(QString::fromLatin1(b.objectName));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumWidth(100);
        const IconFactory::Kind kind = b.icon;
        const auto remakeIcon = [button, kind] {
            const Palette& p = UiStyle::palette();
            setIcon(button, kind, button->isChecked() ? p.surface : p.muted, 14);
        };
        UiStyle::bindStyleSheet(button, [remakeIcon] {
            remakeIcon();
            const Palette& p = UiStyle::palette();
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

QWidget* HomeView::buildRecordingBar()
{
    auto* bar = new QWidget(m_topStack);
    bar->setObjectName(QStringLiteral("homeRecBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);

    m_recPill = label(QStringLiteral("homeRecPill"), tr("● REC"), bar);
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
        return QStringLiteral("QPushButton#homeGearButton { background:%1; border:1px solid %2; border-radius:%3px; }"
                              "QPushButton#homeGearButton:hover { background:%4; }")
            .arg(p.surface, p.border)
            .arg(22)
            .arg(p.surface2);
    });
    connect(m_gearButton, &QPushButton::clicked, this, &HomeView::showGearPopover);

    row->addStretch(1);
    row->addWidget(m_pauseButton);
    row->addWidget(m_startButton);
    row->addWidget(m_markButton);
    row->addWidget(m_gearButton);
    row->addStretch(1);
    card->addLayout(row);
}

void HomeView::buildToast()
{
    m_toast = new QFrame(this);
    m_toast->setObjectName(QStringLiteral("homeToast"));
    UiStyle::bindStyleSheet(m_toast, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QFrame#homeToast { background:%1; border:1px solid %2; border-radius:%3px; }"
                              "QFrame#homeToast QLabel { color:%4; font-size:%5px; background:transparent; }")
            .arg(p.surface, p.border)
            .arg(8)
            .arg(p.ink)
            .arg(13);
    });
    auto* layout = new QHBoxLayout(m_toast);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(12);
    m_toastText = label(QStringLiteral("homeToastText"), QString(), m_toast);
    m_toastText->setTextFormat(Qt::PlainText); // client names and work titles come from outside
    m_toastText->setWordWrap(true);
    m_toastButton = new QPushButton(m_toast);
    m_toastButton->setObjectName(QStringLiteral("homeToastAction"));
    UiStyle::applyButtonRole(m_toastButton, ButtonRole::Ghost, ButtonSize::Small);
    connect(m_toastButton, &QPushButton::clicked, this, [this] {
        const std::function<void()> action = m_toastAction;
        m_toast->hide();
        if (action)
            action();
    });
    layout->addWidget(m_toastText);
    layout->addWidget(m_toastButton);
    m_toast->hide();

    m_toastTimer = new QTimer(this);
    m_toastTimer->setSingleShot(true);
    connect(m_toastTimer, &QTimer::timeout, this, &HomeView::onToastTimeout);
}

bool HomeView::aiActive() const
{
    return m_aiLiveModel && m_aiLiveModel->isActive();
}

bool HomeView::aiRecording() const
{
    return m_state != RecordingState::Idle && m_owner == RecordingOwner::Ai;
}

void HomeView::refresh()
{
    const bool active = aiActive();
    const bool aiRec = aiRecording();
    bool userRecording = m_state != RecordingState::Idle && m_owner == RecordingOwner::User;
    const bool paused = m_state == RecordingState::Paused;

    if (!active)
        m_homePinned = false;
    const Face previous = m_face;
    if (active && !m_homePinned) {
        m_face = Face::AiLive;
        userRecording = false;
    } else {
        m_face = userRecording ? Face::Recording : Face::Home;
    }

    m_faceStack->setCurrentIndex(m_face == Face::AiLive ? 1 : 0);
    const int cardPage = userRecording ? 1 : 0;
    m_topStack->setCurrentIndex(cardPage);
    m_leftStack->setCurrentIndex(cardPage);
    m_rightStack->setCurrentIndex(cardPage);

    restyleOnChange(m_recPill, "paused", paused);
    m_recPill->setText(paused ? tr("已暂停") : tr("● REC"));
    QStringList summary { tr("手动录制") };
    const QString source = sourceName(m_prefs.source);
    if (!source.isEmpty())
        summary << source;
    summary << soundName(m_prefs);
    m_recSummary->setText(summary.join(QStringLiteral(" · ")));
    restyleOnChange(m_clockLabel, "paused", paused);

    refreshMainButton(active, aiRec, paused);
    m_pauseButton->setVisible(userRecording);
    m_markButton->setVisible(userRecording);
    m_gearButton->setVisible(m_face != Face::Recording && !aiRec && !active);
    if (m_face == Face::Recording)
        refreshRecordingButtons(paused);
    setControlsEnabled(!aiRec && !active);

    refreshTarget();
    refreshPreview();
    refreshAudioHint();
    refreshAiRow();
    if (m_toast->isVisible())
        placeToast();
    if (m_face != previous)
        emit faceChanged(m_face);
}

void HomeView::setRecordingUnavailable(const QString& reason)
{
    m_unavailableReason = reason;
    refresh();
}

void HomeView::refreshMainButton(bool active, bool aiRec, bool paused)
{
    const Palette& p = UiStyle::palette();
    if (aiRec) {
        m_startButton->setText(tr("AI 录制中 · 接管"));
        setXLargeRole(m_startButton, ButtonRole::Primary);
        setIcon(m_startButton, IconFactory::Hand, p.onGold, 16);
        m_startButton->setEnabled(true);
    } else if (active && m_face != Face::Recording) {
        m_startButton->setText(tr("AI 任务进行中 · 查看"));
        setXLargeRole(m_startButton, ButtonRole::Primary);
        setIcon(m_startButton, IconFactory::Bot, p.onGold, 16);
        m_startButton->setEnabled(true);
    } else if (m_face == Face::Recording) {
        const QString text = tr("停止并保存");
        m_startButton->setText(active ? text : withHotkey(text, m_startStopHotkey));
        setXLargeRole(m_startButton, paused ? ButtonRole::Secondary : ButtonRole::Record);
        setIcon(m_startButton, IconFactory::Stop, paused ? p.ink : p.onBrand, 14);
        m_startButton->setEnabled(true);
    } else {
        m_startButton->setText(withHotkey(tr("开始录制"), m_startStopHotkey));
        setXLargeRole(m_startButton, ButtonRole::Record);
        setIcon(m_startButton, IconFactory::CircleDot, p.onBrand, 14);
        m_startButton->setEnabled(m_state == RecordingState::Idle && m_unavailableReason.isEmpty());
    }
    m_startButton->setToolTip(m_unavailableReason);
}

void HomeView::refreshRecordingButtons(bool paused)
{
    const Palette& p = UiStyle::palette();
    if (paused) {
        m_pauseButton->setText(tr("继续"));
        setXLargeRole(m_pauseButton, ButtonRole::Primary);
        setIcon(m_pauseButton, IconFactory::Play, p.onGold, 14);
    } else {
        m_pauseButton->setText(tr("暂停"));
        setXLargeRole(m_pauseButton, ButtonRole::Secondary);
        setIcon(m_pauseButton, IconFactory::Pause, p.ink, 14);
    }
    m_markButton->setText(withHotkey(tr("打点 · 已 %1 个").arg(m_marks.size()), m_markHotkey));
}

void HomeView::onMainButton()
{
    if (aiRecording()) {
        m_homePinned = false;
        emit takeoverRequested();
        refresh();
    } else if (m_face == Face::Recording) {
        // Also while an AI run waits behind the pinned record face: the button says "stop".
        emit stopRequested();
    } else if (aiActive()) {
        m_homePinned = false;
        refresh();
    } else {
        emit startRequested();
    }
}

void HomeView::setRecordingStatus(RecordingState state, RecordingOwner owner)
{
    const RecordingState previous = m_state;
    m_state = state;
    if (state == RecordingState::Idle) {
        m_owner = RecordingOwner::None;
        m_busyClient.clear();
    } else {
        m_owner = owner;
        if (previous == RecordingState::Idle && owner == RecordingOwner::User)
            clearMarks();
    }
    refresh();
}

void HomeView::setHotkeys(const QString& startStop, const QString& mark, const QString& pause)
{
    m_startStopHotkey = startStop;
    m_markHotkey = mark;
    m_pauseHotkey = pause;
    refresh();
}

void HomeView::showToast(const QString& text, const QString& actionText, std::function<void()> action)
{
    m_toastText->setText(text);
    m_toastText->setAccessibleName(QString());
    setPlainToolTip(m_toastText, QString());
    m_toastButton->setText(actionText);
    m_toastButton->setVisible(!actionText.isEmpty());
    m_toastAction = std::move(action);
    m_toast->adjustSize();
    placeToast();
    m_toast->show();
    m_toast->raise();
    m_toastTimer->start(actionText.isEmpty() ? m_toastTimes.plainMs : m_toastTimes.actionMs);
}

QWidget* HomeView::toastWidget() const
{
    return m_toast;
}

void HomeView::placeToast()
{
    // At most kToastMaxWidth wide and never wider than the page, the text wrapping; in the record
    // card's bottom right corner, as far in as the card's content, else at the page's.
    constexpr int kToastMaxWidth = 420;
    constexpr int kInset = 16;
    const int width = std::min({ m_toast->sizeHint().width(), kToastMaxWidth, std::max(0, this->width() - 2 * kInset) });
    const int height = m_toast->hasHeightForWidth() ? m_toast->heightForWidth(width) : m_toast->sizeHint().height();
    m_toast->resize(width, height);
    QRect area = rect().adjusted(kInset, 0, -kInset, -12);
    // Whether the card shows once the page does: a toast given while the window is hidden (a
    // recording that ended minimised) goes where it will be seen, not over the works below.
    if (m_recordCard->isVisibleTo(this))
        area = QRect(m_recordCard->mapTo(this, QPoint(0, 0)), m_recordCard->size()).adjusted(kInset, 0, -kInset, -kInset);
    m_toast->move(std::max(0, area.right() + 1 - width), std::max(0, area.bottom() + 1 - height));
}

void HomeView::onToastTimeout()
{
    if (m_toast->rect().contains(m_toast->mapFromGlobal(QCursor::pos()))) {
        m_toastTimer->start(m_toastTimes.hoverMs);
        return;
    }
    m_toast->hide();
}

void HomeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_toast && m_toast->isVisibleTo(this))
        placeToast();
}

void HomeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_toast)
        placeToast();
}

} // namespace orvanta
