// The home page's controls for what and how to record: the source segment and target label,
// the monitor picture, the parameters and sound panels, and the gear's recording options.
#include "ui/main/home/HomeView.h"

#include "ui/kit/AppStyle.h"
#include "ui/kit/SegmentedPicker.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/main/home/AiLiveView.h"
#include "ui/main/home/HomeWidgets.h"
#include "ui/main/home/MonitorPreview.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace orvanta {

using namespace home;
using services::RecordingOwner;
using services::RecordingPrefs;
using services::RecordingState;
using services::encode::VideoEncoder;

namespace {

    // One minute of recording at the page's quality, in bytes (about 58 MB).
    constexpr double kBytesPerMinute = 61440000.0;

    // The preference is a plain int, so it may hold a number that matches no encoder. Such a value
    // passes through the switch and is shown as a bare "H.264".
    QString encoderText(int encoder)
    {
        switch (VideoEncoder(encoder)) {
        case VideoEncoder::OpenH264:
            return HomeView::tr("H.264 · 软件");
        case VideoEncoder::NvencH264:
            return HomeView::tr("H.264 · NVIDIA");
        case VideoEncoder::NvencHevc:
            return HomeView::tr("H.265 · NVIDIA");
        case VideoEncoder::MediaFoundation:
            return HomeView::tr("H.264 · 系统");
        }
        return QStringLiteral("H.264");
    }

    // The primary monitor is named as such whatever its number. The others count from 1, so index
    // 1 reads "显示器 2".
    QString monitorName(const platform::MonitorInfo& m)
    {
        return m.primary ? HomeView::tr("主屏") : HomeView::tr("显示器 %1").arg(m.index + 1);
    }

    QString monitorDescription(const platform::MonitorInfo& m)
    {
        return QStringLiteral("%1 · %2×%3").arg(monitorName(m)).arg(m.geometry.width()).arg(m.geometry.height());
    }

    // Adds only the switch; the caller places the visible label, and text serves here as the
    // accessible name. The grid must already be installed on a widget, because parentWidget is
    // null before that and the switch would have no parent.
    ToggleSwitch* switchRow(QGridLayout* grid, int row, int column, const QString& text, const QString& objectName)
    {
        auto* toggle = new ToggleSwitch(grid->parentWidget());
        toggle->setObjectName(objectName);
        toggle->setAccessibleName(text);
        grid->addWidget(toggle, row, column, Qt::AlignRight | Qt::AlignVCenter);
        return toggle;
    }

    // Plain text matters because one of these labels shows a folder path, and a path that looks
    // like markup must not be rendered as such.
    QLabel* valueLabel(const QString& objectName, QWidget* parent)
    {
        QLabel* l = label(objectName, QString(), parent);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    }

} // namespace

// Needs m_leftStack to exist, as it becomes the panel's parent. The two pickers save on change,
// while the three value labels stay empty until refreshParamsText fills them.
QFrame* HomeView::buildParamsPanel()
{
    auto* panel = new QFrame(m_leftStack);
    panel->setObjectName(QStringLiteral("homeParamsPanel"));
    UiStyle::bindStyleSheet(panel, [] { return cardQss(QStringLiteral("homeParamsPanel"), UiStyle::palette().canvas); });
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);

    grid->addWidget(label(QStringLiteral("homePanelTitle"), tr("录制参数"), panel), 0, 0, 1, 2);
    const QString key = QStringLiteral("homeRowKey");
    grid->addWidget(label(key, tr("帧率"), panel), 1, 0);
    m_fpsPicker = new SegmentedPicker({ 30, 60 }, {}, panel);
    m_fpsPicker->setObjectName(QStringLiteral("homeFpsSeg"));
    m_fpsPicker->setAccessibleTitle(tr("帧率"));
    grid->addWidget(m_fpsPicker, 1, 1, Qt::AlignRight);
    // The comparison stops a value that is already stored from being saved again. The same guard
    // stands in the countdown, microphone and system sound handlers.
    connect(m_fpsPicker, &SegmentedPicker::valueChanged, this, [this](int v) {
        if (v == m_prefs.fps)
            return;
        m_prefs.fps = v;
        savePref(RecordingPrefs::Field::Fps);
        refreshParamsText();
    });

    grid->addWidget(label(key, tr("倒计时"), panel), 2, 0);
    m_countdownPicker = new SegmentedPicker({ 0, 3, 5 }, [](int v) { return v == 0 ? tr("无") : tr("%1 秒").arg(v); }, panel);
    m_countdownPicker->setObjectName(QStringLiteral("homeCountdownSeg"));
    m_countdownPicker->setAccessibleTitle(tr("倒计时"));
    grid->addWidget(m_countdownPicker, 2, 1, Qt::AlignRight);
    connect(m_countdownPicker, &SegmentedPicker::valueChanged, this, [this](int v) {
        if (v == m_prefs.countdownSeconds)
            return;
        m_prefs.countdownSeconds = v;
        savePref(RecordingPrefs::Field::Countdown);
    });

    grid->addWidget(label(key, tr("画质"), panel), 3, 0);
    m_qualityValue = valueLabel(QStringLiteral("homeQualityValue"), panel);
    grid->addWidget(m_qualityValue, 3, 1);
    grid->addWidget(label(key, tr("编码"), panel), 4, 0);
    m_encoderValue = valueLabel(QStringLiteral("homeEncoderValue"), panel);
    grid->addWidget(m_encoderValue, 4, 1);
    grid->addWidget(label(key, tr("保存到"), panel), 5, 0);
    m_saveValue = valueLabel(QStringLiteral("homeSaveValue"), panel);
    grid->addWidget(m_saveValue, 5, 1);
    // The empty last row takes all spare height, so the rows above stay together at the top.
    grid->setRowStretch(6, 1);
    return panel;
}

QFrame* HomeView::buildAudioPanel()
{
    auto* panel = new QFrame(m_rightStack);
    panel->setObjectName(QStringLiteral("homeAudioPanel"));
    UiStyle::bindStyleSheet(panel, [] { return cardQss(QStringLiteral("homeAudioPanel"), UiStyle::palette().canvas); });
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);

    grid->addWidget(label(QStringLiteral("homePanelTitle"), tr("声音"), panel), 0, 0, 1, 3);
    // Places icon, caption and switch in columns 0, 1 and 2 of one row and returns the switch. The
    // captures by reference are fine because the lambda is only called inside this method.
    const auto soundRow = [&](int row, IconFactory::Kind kind, const QString& text, const QString& objectName) {
        auto* icon = new QLabel(panel);
        bindPixmap(icon, kind, mutedToken, 16);
        grid->addWidget(icon, row, 0);
        grid->addWidget(label(QStringLiteral("homeRowKey"), text, panel), row, 1);
        return switchRow(grid, row, 2, text, objectName);
    };
    m_micToggle = soundRow(1, IconFactory::Mic, tr("麦克风"), QStringLiteral("homeMicToggle"));
    m_systemAudioToggle = soundRow(2, IconFactory::Volume, tr("系统声"), QStringLiteral("homeSystemAudioToggle"));
    grid->setColumnStretch(1, 1);
    connect(m_micToggle, &ToggleSwitch::toggled, this, [this](bool on) {
        if (on == m_prefs.recordMicrophone)
            return;
        m_prefs.recordMicrophone = on;
        // Both sound switches save under the same Audio field, so either handler passes on the
        // current state of the pair.
        savePref(RecordingPrefs::Field::Audio);
        refreshAudioHint();
    });
    connect(m_systemAudioToggle, &ToggleSwitch::toggled, this, [this](bool on) {
        if (on == m_prefs.recordSystemAudio)
            return;
        m_prefs.recordSystemAudio = on;
        savePref(RecordingPrefs::Field::Audio);
        refreshAudioHint();
    });

    m_audioHint = label(QStringLiteral("homeAudioHint"), QString(), panel);
    // The hint is empty unless both sounds are off. Its height is fixed to one text line, measured
    // after polishing has set the font, so the panel does not shift when the hint appears.
    m_audioHint->ensurePolished();
    m_audioHint->setFixedHeight(m_audioHint->fontMetrics().height() + 2);
    grid->addWidget(m_audioHint, 3, 0, 1, 3);
    // The stretch between the hint and the capacity label pushes the latter to the bottom of the
    // panel.
    grid->setRowStretch(4, 1);
    m_capacityLabel = label(QStringLiteral("homeCapacityLabel"), QString(), panel);
    grid->addWidget(m_capacityLabel, 5, 0, 1, 3);
    return panel;
}

// Replaces the page's whole copy of the preferences and shows it. The blockers last to the end of
// the method and keep the change handlers silent, so loading preferences never saves them back.
void HomeView::setPrefs(const RecordingPrefs& prefs)
{
    m_prefs = prefs;
    const QSignalBlocker fps(m_fpsPicker);
    const QSignalBlocker countdown(m_countdownPicker);
    const QSignalBlocker mic(m_micToggle);
    const QSignalBlocker system(m_systemAudioToggle);
    // The picker offers only 30 and 60. Any other stored rate, say 24, is shown as 30, while
    // m_prefs keeps the 24.
    m_fpsPicker->setValue(m_prefs.fps == 60 ? 60 : 30);
    m_countdownPicker->setValue(m_prefs.countdownSeconds);
    m_micToggle->setChecked(m_prefs.recordMicrophone);
    m_systemAudioToggle->setChecked(m_prefs.recordSystemAudio);
    refreshTarget();
    refreshParamsText();
    refreshAudioHint();
    refreshPreview();
}

// The target label is updated at once. The gear popover copies the list into its box when it
// opens, so one that is already open keeps the old entries.
void HomeView::setMonitors(const QList<platform::MonitorInfo>& monitors)
{
    m_monitors = monitors;
    refreshTarget();
}

// A negative freeBytes stands for an unknown amount: refreshParamsText then leaves the capacity
// label as it was.
void HomeView::setStorage(const QString& path, qint64 freeBytes)
{
    m_storagePath = path;
    m_storageFreeBytes = freeBytes;
    refreshParamsText();
}

void HomeView::setDesktopSnapshot(const QPixmap& picture)
{
    m_monitorPreview->setPicture(picture);
    m_monitorPreview->update();
}

QSize HomeView::desktopPictureSize() const
{
    return m_monitorPreview->pictureDeviceSize();
}

// Frames of a running recording go to the AI live view, not to the monitor picture, which shows
// what setDesktopSnapshot last gave it.
void HomeView::setLivePreview(const QImage& frame)
{
    m_aiLiveView->setPreview(frame);
}

// The value is taken from m_prefs, so a handler has to update m_prefs first; the other way round
// would save the old value.
void HomeView::savePref(RecordingPrefs::Field field)
{
    RecordingPrefs::saveField(field, m_prefs);
}

void HomeView::selectSource(RecordingPrefs::Source source)
{
    m_prefs.source = source;
    savePref(RecordingPrefs::Field::Source);
    refreshTarget();
    refreshPreview();
}

// Redraws the three source buttons and works out the target label. An AI recording owner comes
// before the user's own source, and the monitor list matters only when the source is neither a
// region nor a window.
void HomeView::refreshTarget()
{
    // The index i stands for the icon, the button and the numeric value of the source alike.
    // Adding or reordering a source means changing all three together, and the loop's bound with
    // them.
    static const IconFactory::Kind icons[] = { IconFactory::Monitor, IconFactory::Crop, IconFactory::AppWindow };
    const Palette& p = UiStyle::palette();
    for (int i = 0; i < 3; ++i) {
        QPushButton* button = m_sourceButtons[i];
        // setChecked emits toggled when the state changes; the blocker keeps a mere redraw from
        // looking like the user's choice.
        const QSignalBlocker block(button);
        const bool checked = int(m_prefs.source) == i;
        button->setChecked(checked);
        setIcon(button, icons[i], checked ? p.surface : p.muted, 14);
    }

    QString target;
    if (m_owner == RecordingOwner::Ai) {
        target = tr("AI 正在使用录制");
    } else if (m_prefs.source == RecordingPrefs::Source::Region) {
        target = tr("开始时框选区域");
    } else if (m_prefs.source == RecordingPrefs::Source::Window) {
        target = tr("开始时选择窗口");
    } else if (m_monitors.isEmpty()) {
        target = tr("主屏");
    } else {
        const platform::MonitorInfo* chosen = nullptr;
        for (const platform::MonitorInfo& m : m_monitors) {
            // A negative monitorIndex means the primary monitor, otherwise the index must match.
            // With monitors 0 and 1, the second being primary, -1 picks monitor 1 and 0 picks
            // monitor 0.
            if (m_prefs.monitorIndex < 0 ? m.primary : m.index == m_prefs.monitorIndex) {
                chosen = &m;
                break;
            }
        }
        // A stored index that is no longer connected finds nothing, so the first monitor is
        // described instead. first() needs a non-empty list, which the branch above ensures.
        target = monitorDescription(chosen ? *chosen : m_monitors.first());
    }
    m_targetLabel->setText(target);
}

// Derives the picture's frame state, badge and region mode from the recording state, its owner and
// the page's face. The tests run from the most specific to the most general, so their order
// matters.
void HomeView::refreshPreview()
{
    const bool region = m_prefs.source == RecordingPrefs::Source::Region;
    // A source without a name of its own is shown as the full screen.
    const QString source = sourceName(m_prefs.source).isEmpty() ? tr("全屏") : sourceName(m_prefs.source);
    QString state = QStringLiteral("idle");
    QString caption = source;
    // Tested first and without looking at the face. Any state but Idle counts, so a paused AI
    // recording keeps "REC · AI"; the paused badge belongs to the user's own recordings.
    if (m_state != RecordingState::Idle && m_owner == RecordingOwner::Ai) {
        state = QStringLiteral("ai");
        caption = QStringLiteral("REC · AI");
    } else if (m_face == Face::Recording && m_state == RecordingState::Paused) {
        state = QStringLiteral("paused");
        caption = tr("已暂停 · %1").arg(source);
    } else if (m_face == Face::Recording) {
        state = QStringLiteral("rec");
        caption = QStringLiteral("REC · %1").arg(source);
    }
    m_monitorPreview->setProperty("frameState", state);
    m_monitorPreview->setBadgeText(caption);
    // The region flag comes from the user's saved source, so it is switched off while the badge
    // stands for an AI recording.
    m_monitorPreview->setRegionMode(region && state != QLatin1String("ai"));
    m_monitorPreview->update();
}

void HomeView::refreshParamsText()
{
    // The 58 is kBytesPerMinute in whole binary megabytes: 61440000 / 1048576 is about 58.6.
    // Change the two together, or the rate shown and the hours computed below will disagree.
    m_qualityValue->setText(tr("高画质 · ≈%1 MB/分").arg(58));
    m_encoderValue->setText(encoderText(m_prefs.videoEncoder));
    const QString path = QDir::toNativeSeparators(m_storagePath);
    m_saveValue->ensurePolished();
    // Cut in the middle to 136 pixels, so the start of the path and its last folder stay readable.
    // The whole path goes into the tooltip.
    m_saveValue->setText(m_saveValue->fontMetrics().elidedText(path, Qt::ElideMiddle, 136));
    m_saveValue->setToolTip(path);
    if (m_storageFreeBytes >= 0) {
        // Bytes to minutes to hours: 18,432,000,000 free bytes are 300 minutes, shown as "5.0".
        // From 10 hours on the decimal is dropped, so twice that amount reads "10".
        const double hours = double(m_storageFreeBytes) / kBytesPerMinute / 60.0;
        const QString hoursText = QString::number(hours, 'f', hours < 10 ? 1 : 0);
        m_capacityLabel->setText(tr("可录约 %1 小时 · %2 可用").arg(hoursText, sizeText(m_storageFreeBytes)));
    }
}

void HomeView::refreshAudioHint()
{
    const bool silent = !m_prefs.recordMicrophone && !m_prefs.recordSystemAudio;
    m_audioHint->setText(silent ? tr("将录成无声视频") : QString());
}

// Covers the source buttons, the sound switches and the two pickers. The start, pause, mark and
// gear buttons are not touched here.
void HomeView::setControlsEnabled(bool enabled)
{
    for (QPushButton* button : m_sourceButtons)
        button->setEnabled(enabled);
    m_micToggle->setEnabled(enabled);
    m_systemAudioToggle->setEnabled(enabled);
    m_fpsPicker->setEnabled(enabled);
    m_countdownPicker->setEnabled(enabled);
}

// Builds the options afresh from m_prefs on each opening and frees them on closing. Each control
// gets its value before its handler is connected, so opening the popover saves nothing.
void HomeView::showGearPopover()
{
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("homeGearPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setProperty(kPopupRadiusProperty, 12);
    UiStyle::bindStyleSheet(popover, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QFrame#homeGearPopover { background:%1; border:1px solid %2; border-radius:%3px; }"
                              "QFrame#homeGearPopover QLabel { background:transparent; color:%4; }")
            .arg(p.surface, p.border)
            .arg(12)
            .arg(p.ink);
    });
    auto* grid = new QGridLayout(popover);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    int row = 0;

    grid->addWidget(new QLabel(tr("编码器"), popover), row, 0);
    auto* encoder = new QComboBox(popover);
    encoder->setObjectName(QStringLiteral("homeGearEncoder"));
    for (const VideoEncoder e :
        { VideoEncoder::MediaFoundation, VideoEncoder::NvencH264, VideoEncoder::NvencHevc, VideoEncoder::OpenH264 })
        encoder->addItem(encoderText(int(e)), int(e));
    // findData returns -1 for an encoder that is not in the list, which qMax turns into the first
    // entry. This changes only what is shown; m_prefs keeps its value until the user picks another
    // entry.
    encoder->setCurrentIndex(qMax(0, encoder->findData(m_prefs.videoEncoder)));
    connect(encoder, &QComboBox::currentIndexChanged, this, [this, encoder] {
        m_prefs.videoEncoder = encoder->currentData().toInt();
        savePref(RecordingPrefs::Field::VideoEncoder);
        refreshParamsText();
    });
    grid->addWidget(encoder, row++, 1);

    // With a single monitor there is nothing to choose. The line is left out and row does not
    // advance, so the switches move up without a gap.
    if (m_monitors.size() >= 2) {
        grid->addWidget(new QLabel(tr("显示器"), popover), row, 0);
        auto* monitor = new QComboBox(popover);
        monitor->setObjectName(QStringLiteral("homeGearMonitor"));
        int current = -1;
        int lastPrimary = -1;
        for (const platform::MonitorInfo& m : std::as_const(m_monitors)) {
            if (m.index == m_prefs.monitorIndex && current < 0)
                current = monitor->count();
            if (m.primary)
                lastPrimary = monitor->count();
            monitor->addItem(monitorDescription(m), m.index);
        }
        // Preselects the stored monitor, else a primary one, else the first entry. With a stored
        // -1 and the only primary monitor second in the list, position 1 is selected.
        monitor->setCurrentIndex(current >= 0 ? current : qMax(0, lastPrimary));
        connect(monitor, &QComboBox::currentIndexChanged, this, [this, monitor] {
            // The item's data is the monitor's own index, not its position in the box, and
            // refreshTarget compares against the same index.
            m_prefs.monitorIndex = monitor->currentData().toInt();
            savePref(RecordingPrefs::Field::MonitorIndex);
            refreshTarget();
        });
        grid->addWidget(monitor, row++, 1);
    }

    // The label uses the current row and the switch then advances it, so the next call lands one
    // line lower. The switch is set here, before the caller connects to it.
    const auto switchLine = [&](const QString& text, const QString& objectName, bool on) {
        grid->addWidget(new QLabel(text, popover), row, 0);
        ToggleSwitch* toggle = switchRow(grid, row++, 1, text, objectName);
        toggle->setChecked(on);
        return toggle;
    };
    ToggleSwitch* camera = switchLine(tr("摄像头"), QStringLiteral("homeGearCamera"), m_prefs.showCameraPip);
    connect(camera, &ToggleSwitch::toggled, this, [this](bool on) {
        m_prefs.showCameraPip = on;
        savePref(RecordingPrefs::Field::CameraPip);
    });
    // One switch stands for two preferences: it shows on if either is set, and using it writes the
    // same value to both. With keystrokes on and clicks off it starts on, and switching it off
    // clears both.
    ToggleSwitch* keys = switchLine(
        tr("显示按键与点击"), QStringLiteral("homeGearKeystrokes"), m_prefs.showKeystrokes || m_prefs.showMouseClicks);
    connect(keys, &ToggleSwitch::toggled, this, [this](bool on) {
        m_prefs.showKeystrokes = on;
        m_prefs.showMouseClicks = on;
        savePref(RecordingPrefs::Field::Overlays);
    });
    ToggleSwitch* native = switchLine(tr("按原始分辨率录制"), QStringLiteral("homeGearNative"), m_prefs.keepNativeResolution);
    connect(native, &ToggleSwitch::toggled, this, [this](bool on) {
        m_prefs.keepNativeResolution = on;
        savePref(RecordingPrefs::Field::KeepNativeResolution);
    });

    auto* more = new QPushButton(tr("画质与保存位置"), popover);
    more->setObjectName(QStringLiteral("homeGearMore"));
    more->setLayoutDirection(Qt::RightToLeft);
    bindIcon(more, IconFactory::ChevronRight, mutedToken, 14);
    UiStyle::applyButtonRole(more, ButtonRole::Ghost, ButtonSize::Small);
    connect(more, &QPushButton::clicked, this, [this, popover] {
        popover->close();
        emit openRecordingSettingsRequested();
    });
    grid->addWidget(more, row, 0, 1, 2, Qt::AlignLeft);

    popover->adjustSize();
    // Centred over the gear and 8 pixels above it. With the 44 pixel button and a popover 300
    // wide, x is 22 - 150 = -128. The size must be final for this, hence adjustSize first.
    const QPoint at(m_gearButton->width() / 2 - popover->width() / 2, -8 - popover->height());
    popover->move(m_gearButton->mapToGlobal(at));
    popover->show();
}

} // namespace orvanta
