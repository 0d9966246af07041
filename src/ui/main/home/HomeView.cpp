// The home page: which face it shows (home, the user's recording, an AI run), the main and
// recording buttons with their hotkeys, and the recording's state as the window tells it.
#include "ui/main/home/HomeView.h"

#include "ui/main/home/HomeWidgets.h"
#include "ui/main/model/AiLiveModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace orvanta {

using namespace home;
using services::RecordingOwner;
using services::RecordingPrefs;
using services::RecordingState;

namespace {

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

    // The hotkey follows after three spaces: "开始录制" with "Ctrl+R" gives "开始录制   Ctrl+R". The
    // two-argument arg() fills both places in one pass, so a percent sign inside the text is not
    // expanded again.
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
    // Must come before setPrefs() and refresh(): the stacks, labels and buttons that refresh()
    // dereferences are null until they are built.
    setupUi();
    setPrefs(RecordingPrefs());
    RecordingPrefs::subscribe(this, [this] { setPrefs(RecordingPrefs::load()); });
    refresh();
}

// The QPointer turns null when the model is destroyed, so a model that was never set, was detached
// or has been deleted counts as inactive.
bool HomeView::aiActive() const
{
    return m_aiLiveModel && m_aiLiveModel->isActive();
}

bool HomeView::aiRecording() const
{
    return m_state != RecordingState::Idle && m_owner == RecordingOwner::Ai;
}

// Derives the whole page from the stored fields, so setters store their value and then call this.
// The face is settled first because the steps after it read m_face.
void HomeView::refresh()
{
    const bool active = aiActive();
    const bool aiRec = aiRecording();
    bool userRecording = m_state != RecordingState::Idle && m_owner == RecordingOwner::User;
    const bool paused = m_state == RecordingState::Paused;

    // The pin that keeps the page in front of an active run ends with that run, so the next run
    // opens on its live scene again.
    if (!active)
        m_homePinned = false;
    const Face previous = m_face;
    if (active && !m_homePinned) {
        m_face = Face::AiLive;
        // While the live scene is in front, the card behind it goes back to its home pages and the
        // pause and mark buttons are hidden, even if the user's recording is still going.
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
    // An unknown source has an empty name; leaving it out avoids two separators in a row.
    // Fullscreen with the microphone gives "手动录制 · 全屏 · 麦克风".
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
    // Emitted last, so a directly connected slot finds the page already rendered. m_face holds the
    // new value by then, so a slot that calls refresh() again does not repeat the signal unless
    // the face changes once more.
    if (m_face != previous)
        emit faceChanged(m_face);
}

void HomeView::setRecordingUnavailable(const QString& reason)
{
    m_unavailableReason = reason;
    refresh();
}

// These branches must pick the same case as onMainButton(), or the label would promise one thing
// and the click do another. An AI recording wins over everything, then an active run unless the
// record face is shown, then the user's recording, then start.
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
        // While paused, refreshRecordingButtons() makes the resume button Primary, so stop steps
        // back to Secondary and one button keeps the emphasis.
        setXLargeRole(m_startButton, paused ? ButtonRole::Secondary : ButtonRole::Record);
        setIcon(m_startButton, IconFactory::Stop, paused ? p.ink : p.onBrand, 14);
        m_startButton->setEnabled(true);
    } else {
        m_startButton->setText(withHotkey(tr("开始录制"), m_startStopHotkey));
        setXLargeRole(m_startButton, ButtonRole::Record);
        setIcon(m_startButton, IconFactory::CircleDot, p.onBrand, 14);
        // The state is tested as well because a recording whose owner is neither the user nor the
        // AI also ends up in this branch; it must not offer a second start.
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
    // The count is read from m_marks here, so the list has to be up to date before refresh().
    // Three marks and the hotkey "F9" give "打点 · 已 3 个   F9".
    m_markButton->setText(withHotkey(tr("打点 · 已 %1 个").arg(m_marks.size()), m_markHotkey));
}

void HomeView::onMainButton()
{
    if (aiRecording()) {
        // Unpinned before the signal, so the refresh() below can show the live scene if the run is
        // still active. Directly connected slots run in between, and that refresh() renders
        // whatever state they leave.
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

// Marks are cleared only when a user recording starts from Idle. Resuming from Paused, or a change
// of owner without Idle in between, keeps them. Clearing comes before refresh(), which prints
// their number on the mark button.
void HomeView::setRecordingStatus(RecordingState state, RecordingOwner owner)
{
    const RecordingState previous = m_state;
    m_state = state;
    if (state == RecordingState::Idle) {
        // Idle overrides the owner passed in, so no owner outlives its recording. The waiting
        // client's name goes too, since it was waiting for this recording to end.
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

} // namespace orvanta
