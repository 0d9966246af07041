// The status strip under the pages: state, storage, speech-recognition readiness, version, the
// notice that says why AI clients cannot connect and the one about recordings the library could
// not store (MainWindowUnstored.cpp).
#include "ui/main/MainWindow.h"
#include "ui/main/AiTaskController.h"

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/Recording.h"
#include "library/WorksCatalog.h"
#include "speech/SecretCache.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/ShellWidgets.h"
#include "ui/speech/AsrSettingsDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace orvanta {

namespace {

// Builds the status strip inside the main content panel and keeps its labels and notices up to
// date. setupStatusBar creates the widgets, subscribes to the credential cache and then fills in
// the first values; the setters do nothing while their widget does not exist. Speech readiness is
// worked out afresh from the configuration and the cached credentials at each call, so an answer
// from the keyring simply triggers updateAsrProviderLabel again. The notices start hidden, and
// their current text is read back from the label itself, with no second copy to keep in step.
QLabel* stripLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Paths and error texts are shown literally; with automatic detection, one that looks like
    // HTML would be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

constexpr int kPageMessageMs = 8000;

// The same names serve to request a credential, to read its entry and to recognise it in
// entryChanged, so they must stay identical in all three places.
const QString kAccessKeyId = QStringLiteral("aliyun/access_key_id");
const QString kAccessKeySecret = QStringLiteral("aliyun/access_key_secret");

// Local-only mode overrides the provider: "aliyun" with that mode on gives false. An unset
// provider reads as "mock" and gives false too.
bool cloudProviderChosen(const ConfigManager& config)
{
    return config.value(QStringLiteral("asr/provider"), QStringLiteral("mock")).toString() == QLatin1String("aliyun")
        && !config.value(QStringLiteral("privacy/localOnlyMode"), false).toBool();
}

// What the keyring answered last; asks it (in the background) when it has not been asked yet.
bool credentialPresent(const QString& key)
{
    auto& cache = services::security::SecretCache::instance();
    // The request comes first so that a later entryChanged can bring the answer; the entry read
    // next may still be waiting for it.
    cache.request(key);
    return cache.entry(key).present();
}

// The "ASR …" label looks like the strip's other labels, and shows that it can be clicked and
// where the keyboard focus is.
QString asrLabelStyle(const QString& textColour, const QString& background)
{
    const Palette& p = UiStyle::palette();
    return QStringLiteral("QPushButton { background:%1; border:1px solid %2; color:%3; border-radius:6px;"
                          " padding:3px 8px; font-size:12px; }"
                          " QPushButton:hover { border-color:%4; } QPushButton:focus { border-color:%5; }")
        .arg(background, p.border, textColour, p.borderStrong, p.focus);
}

} // namespace

// Without a background the label is transparent and has no border; with one it also gets the
// palette's border. The palette is read at the call, which is why the callers bind a function
// instead of a finished string.
QString statusLabelStyle(const QString& textColour, const QString& background)
{
    const QString ground = background.isEmpty()
        ? QStringLiteral("background:transparent;")
        : QStringLiteral("background:%1; border:1px solid %2;").arg(background, UiStyle::palette().border);
    return QStringLiteral("QLabel { %1 color:%2; border-radius:6px; padding:3px 8px; font-size:12px; }")
        .arg(ground, textColour);
}

// Needs aiTasks to exist already, because its notice is handed over here. If the panel or its
// vertical layout is not found, nothing is built and the credential answers are not watched
// either.
void MainWindow::setupStatusBar()
{
    statusBar()->hide();
    auto* panel = centralWidget() ? centralWidget()->findChild<QWidget*>(QStringLiteral("mainContentPanel")) : nullptr;
    auto* panelLayout = panel ? qobject_cast<QVBoxLayout*>(panel->layout()) : nullptr;
    if (!panelLayout)
        return;

    statusBarFrame = new QFrame(panel);
    statusBarFrame->setObjectName(QStringLiteral("mainStatusBar"));
    statusBarFrame->setFixedHeight(28);
    statusBarFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The rule names the frame by its id. A plain QFrame rule would also reach the labels and
    // notices inside, since QLabel is a QFrame.
    statusBarFrame->setStyleSheet(QStringLiteral("QFrame#mainStatusBar { background:transparent; border:none; }"));
    auto* layout = new QHBoxLayout(statusBarFrame);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(16);

    statusStateLabel = stripLabel(QStringLiteral("statusStateLabel"), tr("● 就绪"), statusBarFrame);
    UiStyle::bindStyleSheet(statusStateLabel, [] { return statusLabelStyle(UiStyle::palette().success); });
    statusStorageLabel = stripLabel(QStringLiteral("statusStorageLabel"), tr("本月已用 0 GB"), statusBarFrame);
    UiStyle::bindStyleSheet(statusStorageLabel, [] { return statusLabelStyle(UiStyle::palette().muted); });
    statusAsrLabel = new QPushButton(statusBarFrame);
    statusAsrLabel->setObjectName(QStringLiteral("statusAsrLabel"));
    statusAsrLabel->setFlat(true);
    statusAsrLabel->setAutoDefault(false);
    statusAsrLabel->setCursor(Qt::PointingHandCursor);
    // The dialog is modal: it opens on the next turn, after the button's click has been delivered.
    connect(statusAsrLabel, &QPushButton::clicked, this, &MainWindow::openAsrSettings, Qt::QueuedConnection);
    auto* version = stripLabel(QStringLiteral("statusVersionLabel"),
                               QStringLiteral("v") + QCoreApplication::applicationVersion(), statusBarFrame);
    UiStyle::bindStyleSheet(version, [] { return statusLabelStyle(UiStyle::palette().faint); });

    // What the last action on a page came to (a purge, a copied path): a while, then gone.
    statusNoteLabel = stripLabel(QStringLiteral("statusNoteLabel"), QString(), statusBarFrame);
    // Ignored drops the text's own width from the layout, so a long message is cut off instead of
    // forcing the window wider.
    statusNoteLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusNoteLabel->hide();
    UiStyle::bindStyleSheet(statusNoteLabel, [] { return statusLabelStyle(UiStyle::palette().ink); });
    statusNoteTimer = new QTimer(statusNoteLabel);
    statusNoteTimer->setSingleShot(true);
    statusNoteTimer->setInterval(kPageMessageMs);
    // The label is both the timer's parent and the connection's context, so the captured pointer
    // is not used after the label is gone.
    connect(statusNoteTimer, &QTimer::timeout, statusNoteLabel, [label = statusNoteLabel] {
        label->clear();
        label->hide();
    });

    // Left to right: state, storage, the passing note, the notices, then the speech label and the
    // version. Hidden widgets take no room, so with no notice up the stretch pushes the last two
    // to the right edge. With one notice of factor 2 showing, it and the stretch of factor 1 share
    // the spare width about 2 to 1.
    layout->addWidget(statusStateLabel);
    layout->addWidget(statusStorageLabel);
    layout->addWidget(statusNoteLabel, 2);
    buildAiNotice(statusBarFrame);
    layout->addWidget(aiNotice, 1);
    buildUnstoredNotice(statusBarFrame);
    layout->addWidget(unstoredNotice, 2);
    {
        QLabel* text = nullptr;
        QPushButton* open = nullptr;
        QFrame* notice = makeStripNotice(statusBarFrame, QStringLiteral("autoTaskNotice"), tr("查看"), &text, &open);
        aiTasks->setNotice(notice, text, open);
        layout->addWidget(notice, 2);
    }
    buildHotkeyStripNotice(statusBarFrame);
    layout->addWidget(hotkeyStripNotice, 2);
    layout->addStretch(1);
    layout->addWidget(statusAsrLabel);
    layout->addWidget(version);
    panelLayout->addWidget(statusBarFrame);
    // Subscribed before the first updateAsrProviderLabel, because that call may send the
    // credential requests and their answers must find a listener.
    watchCredentialAnswers();
    updateAsrProviderLabel();
    showMonthStorage();
}

// Hands back the frame, and through text and action the two widgets the caller still has to fill
// and connect; both pointers are written unconditionally and must not be null. Child object names
// are built from name: "hotkeyNotice" gives "hotkeyNoticeText", "hotkeyNoticeAction" and
// "hotkeyNoticeClose".
QFrame* MainWindow::makeStripNotice(QFrame* strip, const QString& name, const QString& actionText, QLabel** text,
                                    QPushButton** action)
{
    // A notice that stays until it is closed or what it says is over: its text, whole in the
    // tooltip, one action and a close button.
    auto* notice = new QFrame(strip);
    notice->setObjectName(name);
    notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(notice);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = stripLabel(name + QStringLiteral("Text"), QString(), notice);
    // Together with the frame's own Ignored width this lets a long text shrink with the strip; the
    // tooltip then carries the part that is cut off.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    UiStyle::bindStyleSheet(label, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QLabel { color:%1; background:%2; font-size:12px; padding:1px 6px; border-radius:4px; }")
            .arg(p.warning, p.warningSoft);
    });
    auto* button = new QPushButton(actionText, notice);
    button->setObjectName(name + QStringLiteral("Action"));
    button->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(button, ButtonRole::Ghost, ButtonSize::Small);
    auto* close = new QPushButton(QStringLiteral("×"), notice);
    close->setObjectName(name + QStringLiteral("Close"));
    close->setToolTip(tr("关闭提示"));
    close->setAccessibleName(tr("关闭提示"));
    close->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(close, ButtonRole::Ghost, ButtonSize::Small);
    // Closing hides the frame and leaves its text in place. The next call that sets a text shows
    // the notice again, even if the words are the same.
    connect(close, &QPushButton::clicked, notice, &QWidget::hide);
    layout->addWidget(label, 1);
    layout->addWidget(button);
    layout->addWidget(close);
    notice->hide();
    *text = label;
    *action = button;
    return notice;
}

void MainWindow::buildHotkeyStripNotice(QFrame* strip)
{
    QPushButton* change = nullptr;
    hotkeyStripNotice = makeStripNotice(strip, QStringLiteral("hotkeyNotice"), tr("更改快捷键"), &hotkeyStripText, &change);
    // The visible caption does not say which shortcut is meant, so assistive tools get the full
    // wording.
    change->setAccessibleName(tr("在设置里更改开始 / 停止录制的快捷键"));
    connect(change, &QPushButton::clicked, this, [this] {
        bringToFront();
        showSettingsPage(SettingsView::Group::Hotkeys);
    });
}

// An empty text takes the notice down; any other text shows it, also after the user has closed it.
void MainWindow::showHotkeyStripNotice(const QString& text)
{
    if (!hotkeyStripNotice)
        return;
    hotkeyStripText->setText(text);
    hotkeyStripText->setToolTip(text);
    hotkeyStripNotice->setVisible(!text.isEmpty());
}

QString MainWindow::startStopKeyStripNotice() const
{
    // isVisibleTo asks whether the notice would show if the window did, so the text is still
    // reported while the window itself is hidden. A notice that was closed gives an empty string.
    return hotkeyStripNotice && hotkeyStripNotice->isVisibleTo(this) ? hotkeyStripText->text() : QString();
}

void MainWindow::showMonthStorage()
{
    if (!statusStorageLabel)
        return;
    qint64 bytes = 0;
    // Before the database is initialised the query is skipped and the figure stays at 0.
    if (Singleton<database::DatabaseManager>::instance().isInitialized()) {
        const QDate today = QDate::currentDate();
        // The range runs from midnight on the first of this month to the same moment a month
        // later: on 17 March, from 1 March to 1 April. addMonths also carries December over into
        // January of the next year.
        const QDateTime monthStart(QDate(today.year(), today.month(), 1), QTime(0, 0));
        bytes = database::Recording::totalFileSizeCreated(monthStart, monthStart.addMonths(1));
    }
    statusStorageLabel->setText(bytes <= 0 ? tr("本月已用 0 GB")
                                           : tr("本月已用 %1").arg(services::library::formatSize(bytes)));
}

// What the label shows is told from its text alone. Both texts in showMonthStorage begin with the
// prefix tested here, so a rewording or a translation has to keep all three alike, or the figure
// stops being refreshed.
void MainWindow::refreshMonthStorage()
{
    // The strip shows a recording's figures while one runs and the file size of the last one
    // after it; only the month's figure is brought up to date.
    if (statusStorageLabel && statusStorageLabel->text().startsWith(tr("本月已用")))
        showMonthStorage();
}

void MainWindow::showPageMessage(const QString& text)
{
    if (!statusNoteLabel)
        return;
    statusNoteLabel->setText(text);
    statusNoteLabel->setVisible(!text.isEmpty());
    // start() begins the full time again if the timer is running: a message at 0 s followed by
    // another at 5 s is cleared at 13 s, not at 8 s. An empty text hides the label at once, and
    // the later timeout then changes nothing visible.
    statusNoteTimer->start();
}

// Built by hand instead of through makeStripNotice, because this notice has a retry button and no
// close button: it goes when setAiConnectionProblem is given an empty text.
void MainWindow::buildAiNotice(QFrame* strip)
{
    // Why AI clients cannot connect: in the strip, so it shows on every page; hidden while empty.
    aiNotice = new QFrame(strip);
    aiNotice->setObjectName(QStringLiteral("aiConnectionNotice"));
    aiNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(aiNotice);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    aiNoticeText = stripLabel(QStringLiteral("aiConnectionNoticeText"), QString(), aiNotice);
    aiNoticeText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    UiStyle::bindStyleSheet(aiNoticeText, [] {
        const Palette& p = UiStyle::palette();
        return statusLabelStyle(p.warning, p.warningSoft);
    });
    auto* retry = new QPushButton(tr("重试"), aiNotice);
    retry->setObjectName(QStringLiteral("aiConnectionRetry"));
    retry->setCursor(Qt::PointingHandCursor);
    // The button takes no keyboard focus, so clicking it leaves the focus on the page where the
    // user was working.
    retry->setFocusPolicy(Qt::NoFocus);
    UiStyle::applyButtonRole(retry, ButtonRole::Ghost, ButtonSize::Small);
    connect(retry, &QPushButton::clicked, this, &MainWindow::aiConnectionRetryRequested);
    layout->addWidget(aiNoticeText, 1);
    layout->addWidget(retry);
    aiNotice->hide();
}

void MainWindow::setAiConnectionProblem(const QString& text)
{
    if (!aiNotice)
        return;
    aiNoticeText->setText(text);
    aiNoticeText->setToolTip(text);
    aiNotice->setVisible(!text.isEmpty());
}

// Empty while the notice is hidden or not built. As with the hotkey notice, a hidden main window
// does not count as a hidden notice.
QString MainWindow::aiConnectionProblem() const
{
    return aiNotice && aiNotice->isVisibleTo(this) ? aiNoticeText->text() : QString();
}

services::asr::AsrReadiness MainWindow::currentAsrReadiness() const
{
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    services::asr::AsrReadinessInput input;
    input.provider = config.value(QStringLiteral("asr/provider"), QStringLiteral("mock")).toString();
    input.devMode = isDevelopmentMode();
    input.localOnlyMode = config.value(QStringLiteral("privacy/localOnlyMode"), false).toBool();
    // The credentials are looked up just for the cloud provider outside local-only mode, so with
    // "mock", or with that mode on, the keyring is not asked from here. Otherwise the three flags
    // keep their initial values.
    if (input.provider == QLatin1String("aliyun") && !input.localOnlyMode) {
        // Never waits: a credential the keyring has not answered for counts as missing.
        input.hasAccessKeyId = credentialPresent(kAccessKeyId);
        input.hasAccessKeySecret = credentialPresent(kAccessKeySecret);
        // The app key is read from the configuration, not from the keyring, so it is known at
        // once.
        input.hasAppKey = !config.value(QStringLiteral("asr/aliyun/appKey")).toString().isEmpty();
    }
    return services::asr::evaluateAsrReadiness(input);
}

// Beyond the early return the answer is already no; the loop serves to log why, and to ask again
// after a failure. It does not wait for the keyring, so a start is not held up.
bool MainWindow::liveSubtitlesUsableNow() const
{
    const services::asr::AsrReadiness readiness = currentAsrReadiness();
    // Not usable without the cloud provider chosen has nothing to do with the keyring, so this
    // returns before anything is logged about it.
    if (readiness.usable || !cloudProviderChosen(Singleton<ConfigManager>::instance()))
        return readiness.usable;
    auto& cache = services::security::SecretCache::instance();
    for (const QString& key : { kAccessKeyId, kAccessKeySecret }) {
        // An entry in neither of the two states below is passed over silently. With both
        // credentials present and the app key empty, for example, the result is false and no
        // keyring line is logged.
        const services::security::SecretEntry entry = cache.entry(key);
        if (entry.state == services::security::SecretState::Checking)
            logWarning(QStringLiteral("MainWindow: 系统密钥环尚未回应,本次不开实时字幕 · key=%1").arg(key));
        else if (entry.state == services::security::SecretState::Failed) {
            logWarning(QStringLiteral("MainWindow: 读不到系统密钥环,本次不开实时字幕 · key=%1 · %2").arg(key, entry.error));
            cache.refresh(key); // the keyring may answer again for the next recording
        }
    }
    return false;
}

void MainWindow::watchCredentialAnswers()
{
    // The readiness follows the keyring's answers, which come from its worker.
    auto& cache = services::security::SecretCache::instance();
    // With the window as context, an entryChanged emitted on another thread is delivered on the
    // window's own, where the label may be touched.
    connect(&cache, &services::security::SecretCache::entryChanged, this, [this](const QString& key) {
        if (key == kAccessKeyId || key == kAccessKeySecret)
            updateAsrProviderLabel();
    });
}

void MainWindow::updateAsrProviderLabel()
{
    // Runs before the check for the label, so the batch entry is updated even when the strip was
    // not built.
    applyBatchAsrEntryState();
    const services::asr::AsrReadiness readiness = currentAsrReadiness();
    if (!statusAsrLabel)
        return;
    statusAsrLabel->setText(readiness.label);
    statusAsrLabel->setToolTip(readiness.detail);
    // The bound function keeps the state as a plain number and reads the palette when it runs.
    // Each update binds a new function, because the old one would go on styling for the earlier
    // state.
    const int state = readiness.state;
    UiStyle::bindStyleSheet(statusAsrLabel, [state] {
        const Palette& p = UiStyle::palette();
        if (state == services::asr::AsrReadiness::Cloud)
            return asrLabelStyle(p.info, p.infoSoft);
        if (state == services::asr::AsrReadiness::Demo)
            return asrLabelStyle(p.warning, p.warningSoft);
        return asrLabelStyle(p.muted, p.surface2);
    });
}

// The label is updated whatever way the dialog was closed, as its result is not looked at.
void MainWindow::openAsrSettings()
{
    AsrSettingsDialog dialog(this, AsrSettingsDialog::Direct);
    dialog.setWindowModality(Qt::WindowModal);
    // May wait: the user's own click on the status label opens it; modal to this window alone, the recording bar stays live.
    dialog.exec();
    updateAsrProviderLabel();
}

} // namespace orvanta
