// The status strip's labels: state, storage, a page's message, the speech recognition readiness
// and the version. Its notices are in StatusStripNotices.cpp.
#include "ui/main/StatusStrip.h"

#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/Recording.h"
#include "library/WorksCatalog.h"
#include "speech/SecretCache.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/AsrReadinessNow.h"
#include "ui/main/UnstoredRecordingNotice.h"
#include "ui/speech/AsrSettingsDialog.h"

#include <QCoreApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace orvanta {

namespace {

QLabel* stripLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

constexpr int kPageMessageMs = 8000;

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

QString statusLabelStyle(const QString& textColour, const QString& background)
{
    const QString ground = background.isEmpty()
        ? QStringLiteral("background:transparent;")
        : QStringLiteral("background:%1; border:1px solid %2;").arg(background, UiStyle::palette().border);
    return QStringLiteral("QLabel { %1 color:%2; border-radius:6px; padding:3px 8px; font-size:12px; }")
        .arg(ground, textColour);
}

StatusStrip::StatusStrip(Deps deps, QWidget* parent) : QFrame(parent), deps(std::move(deps))
{
    setObjectName(QStringLiteral("mainStatusBar"));
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QFrame#mainStatusBar { background:transparent; border:none; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(16);

    stateLabel = stripLabel(QStringLiteral("statusStateLabel"), tr("● 就绪"), this);
    UiStyle::bindStyleSheet(stateLabel, [] { return statusLabelStyle(UiStyle::palette().success); });
    storageLabel = stripLabel(QStringLiteral("statusStorageLabel"), tr("本月已用 0 GB"), this);
    UiStyle::bindStyleSheet(storageLabel, [] { return statusLabelStyle(UiStyle::palette().muted); });
    asrLabel = new QPushButton(this);
    asrLabel->setObjectName(QStringLiteral("statusAsrLabel"));
    asrLabel->setFlat(true);
    asrLabel->setAutoDefault(false);
    asrLabel->setCursor(Qt::PointingHandCursor);
    // The dialog opens on the next turn, after the button's click has been delivered.
    connect(asrLabel, &QPushButton::clicked, this, &StatusStrip::openAsrSettings, Qt::QueuedConnection);
    auto* version = stripLabel(QStringLiteral("statusVersionLabel"),
                               QStringLiteral("v") + QCoreApplication::applicationVersion(), this);
    UiStyle::bindStyleSheet(version, [] { return statusLabelStyle(UiStyle::palette().faint); });

    // What the last action on a page came to (a purge, a copied path): a while, then gone.
    noteLabel = stripLabel(QStringLiteral("statusNoteLabel"), QString(), this);
    noteLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    noteLabel->hide();
    UiStyle::bindStyleSheet(noteLabel, [] { return statusLabelStyle(UiStyle::palette().ink); });
    noteTimer = new QTimer(noteLabel);
    noteTimer->setSingleShot(true);
    noteTimer->setInterval(kPageMessageMs);
    connect(noteTimer, &QTimer::timeout, noteLabel, [label = noteLabel] {
        label->clear();
        label->hide();
    });

    layout->addWidget(stateLabel);
    layout->addWidget(storageLabel);
    layout->addWidget(noteLabel, 2);
    buildAiNotice();
    layout->addWidget(aiNotice, 1);
    unstored = new UnstoredRecordingNotice(
        [this](const QString& path) {
            if (this->deps.revealFile)
                this->deps.revealFile(path);
        },
        this);
    layout->addWidget(unstored, 2);
    buildHotkeyNotice();
    layout->addWidget(hotkey.frame, 2);
    layout->addStretch(1);
    layout->addWidget(asrLabel);
    layout->addWidget(version);
    watchCredentialAnswers();
}

void StatusStrip::setState(const QString& text, const QString& colour)
{
    stateLabel->setText(text);
    // An empty colour is the palette's own "ready" green, as at start-up.
    UiStyle::bindStyleSheet(stateLabel, [colour] {
        return statusLabelStyle(colour.isEmpty() ? UiStyle::palette().success : colour);
    });
}

void StatusStrip::setStateText(const QString& text)
{
    stateLabel->setText(text);
}

void StatusStrip::setFigures(const QString& text)
{
    storageLabel->setText(text);
}

bool StatusStrip::showsLiveFigures() const
{
    return storageLabel->text().startsWith(QLatin1String("FPS"));
}

void StatusStrip::showMonthStorage()
{
    qint64 bytes = 0;
    if (Singleton<database::DatabaseManager>::instance().isInitialized()) {
        const QDate today = QDate::currentDate();
        const QDateTime monthStart(QDate(today.year(), today.month(), 1), QTime(0, 0));
        bytes = database::Recording::totalFileSizeCreated(monthStart, monthStart.addMonths(1));
    }
    storageLabel->setText(bytes <= 0 ? tr("本月已用 0 GB")
                                     : tr("本月已用 %1").arg(services::library::formatSize(bytes)));
}

void StatusStrip::refreshMonthStorage()
{
    // The strip shows a recording's figures while one runs and the file size of the last one
    // after it; only the month's figure is brought up to date.
    if (storageLabel->text().startsWith(tr("本月已用")))
        showMonthStorage();
}

void StatusStrip::showPageMessage(const QString& text)
{
    noteLabel->setText(text);
    noteLabel->setVisible(!text.isEmpty());
    noteTimer->start();
}

void StatusStrip::watchCredentialAnswers()
{
    // The readiness follows the keyring's answers, which come from its worker.
    auto& cache = services::security::SecretCache::instance();
    connect(&cache, &services::security::SecretCache::entryChanged, this, [this](const QString& key) {
        if (isAsrCredentialKey(key))
            refreshAsrReadiness();
    });
}

void StatusStrip::refreshAsrReadiness()
{
    emit asrReadinessRefreshed();
    const services::asr::AsrReadiness readiness = asrReadinessNow();
    asrLabel->setText(readiness.label);
    asrLabel->setToolTip(readiness.detail);
    const int state = readiness.state;
    UiStyle::bindStyleSheet(asrLabel, [state] {
        const Palette& p = UiStyle::palette();
        if (state == services::asr::AsrReadiness::Cloud)
            return asrLabelStyle(p.info, p.infoSoft);
        if (state == services::asr::AsrReadiness::Demo)
            return asrLabelStyle(p.warning, p.warningSoft);
        return asrLabelStyle(p.muted, p.surface2);
    });
}

void StatusStrip::openAsrSettings()
{
    // Without waiting and modal to this window alone: the recording bar and the hotkeys stay live.
    auto* dialog = new AsrSettingsDialog(window(), AsrSettingsDialog::Direct);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->deleteLater();
        refreshAsrReadiness();
    });
    dialog->open();
}

} // namespace orvanta
