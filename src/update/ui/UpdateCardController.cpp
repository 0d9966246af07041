/*
 * Fills a settings card with the update controls: a status row with two buttons, a progress area
 * and the release notes. Clicks become calls to the service, and its signals come back as short
 * notices; refresh then derives the whole card from the service's present state and the stored
 * notice. Progress reports take a shorter path through refreshStats, which touches only the bar
 * and the statistics line. A real phase change clears the notice, so a result signal has to come
 * after the phase change it belongs to if its text is to stay.
 */
#include "update/ui/UpdateCardController.h"

#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"
#include "update/ui/UpdateUiInternal.h"

#include <QCoreApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta
{

namespace
{

QString uiText(const char* text)
{
    // The translation context is named here by hand, so a string passed to uiText has to be listed
    // under "UpdateUi" to be translated.
    return QCoreApplication::translate("UpdateUi", text);
}

QString formatSize(qint64 bytes)
{
    // The traditional format counts in steps of 1024 under the familiar unit names: 1572864 bytes
    // read "1.5 MB" in an English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

// The card is the parent, so the controller and its connections end with it. A null `service`
// selects the process-wide one.
UpdateCardController::UpdateCardController(SettingCard* card, UpdateService* service)
    : QObject(card)
    , m_service(service ? service : UpdateService::instance())
    , m_card(card)
{
    // Both buttons start without a parent; the layout of `buttons` adopts them, and that widget is
    // handed to the row as its trailing part.
    m_mainButton = new QPushButton;
    m_mainButton->setObjectName(QStringLiteral("aboutUpdateMainButton"));
    m_mainButton->setCursor(Qt::PointingHandCursor);
    UiStyle::bindStyleSheet(m_mainButton, [] { return UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Compact); });
    m_secondaryButton = new QPushButton;
    m_secondaryButton->setObjectName(QStringLiteral("aboutUpdateSecondaryButton"));
    m_secondaryButton->setCursor(Qt::PointingHandCursor);
    m_secondaryButton->hide();
    auto* buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("aboutUpdateButtons"));
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(8);
    buttonLayout->addWidget(m_secondaryButton);
    buttonLayout->addWidget(m_mainButton);
    markCardTransparent(buttons);

    SettingRow::Spec spec;
    spec.icon = IconFactory::AppLogo;
    spec.title = uiText("当前版本 v%1").arg(UpdateService::currentVersion());
    // Only a placeholder: the row's subtitle label is fetched below as m_status, and refresh
    // writes the real text.
    spec.subtitle = QStringLiteral(" ");
    spec.trailing = buttons;
    m_row = card->addRow(spec);
    m_status = m_row->subtitleLabel();
    m_status->setObjectName(QStringLiteral("aboutUpdateStatusLabel"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);

    m_progressBox = new QWidget(card);
    m_progressBox->setObjectName(QStringLiteral("aboutUpdateProgressBox"));
    markCardTransparent(m_progressBox);
    auto* progressLayout = new QVBoxLayout(m_progressBox);
    progressLayout->setContentsMargins(46, 0, 16, 10);
    progressLayout->setSpacing(4);
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("aboutUpdateProgress"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(6);
    m_statsLabel = new QLabel;
    // refreshStats finds this label and the bar already built, so both must exist before the
    // refresh at the end of the constructor.
    m_statsLabel->setObjectName(QStringLiteral("aboutUpdateStatsLabel"));
    m_statsLabel->setTextFormat(Qt::PlainText);
    progressLayout->addWidget(m_progressBar);
    progressLayout->addWidget(m_statsLabel);
    card->contentLayout()->addWidget(m_progressBox);

    m_notesLabel = new QLabel(card);
    m_notesLabel->setObjectName(QStringLiteral("aboutUpdateNotesLabel"));
    m_notesLabel->setTextFormat(Qt::PlainText);
    m_notesLabel->setWordWrap(true);
    m_notesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notesLabel->setContentsMargins(46, 0, 16, 12);
    card->contentLayout()->addWidget(m_notesLabel);

    // The function reads m_showsPaused each time it runs, so after a theme change a paused bar
    // keeps its paused colour.
    UiStyle::bindStyleSheet(m_progressBar, [this] { return progressSheet(); });
    UiStyle::bindStyleSheet(m_statsLabel, [] { return QStringLiteral("QLabel { color:%1; font-size:12px; }").arg(UiStyle::palette().faint); });
    UiStyle::bindStyleSheet(m_notesLabel, [] { return QStringLiteral("QLabel { color:%1; font-size:12px; }").arg(UiStyle::palette().muted); });
    // The status colour follows the theme through refresh.
    UiStyle::onThemeChanged(this, [this] {
        m_shownPhase = -1;
        refresh();
    });

    connect(m_mainButton, &QPushButton::clicked, this, [this] {
        // The old notice goes before the service is called, so that one set by a signal during the
        // call survives. The closing refresh covers calls that raise no signal.
        clearNotice();
        m_noticeIsError = false;
        switch (m_service->phase()) {
        case UpdateService::Idle: m_service->checkManually(); break;
        case UpdateService::Available:
            if (m_service->isEnabled())
                m_service->downloadUpdate();
            break;
        case UpdateService::Downloading: m_service->pauseDownload(); break;
        case UpdateService::Paused: m_service->resumeDownload(); break;
        case UpdateService::Ready:
            // Without self-update the button is hidden in Available and Ready; the test here keeps
            // the same rule for the action itself.
            if (m_service->isEnabled())
                updateui::confirmAndInstall(m_mainButton->window(), m_service);
            break;
        case UpdateService::Checking:
        case UpdateService::Installing: break;
        }
        refresh();
    });
    connect(m_secondaryButton, &QPushButton::clicked, this, [this] {
        if (m_service->phase() == UpdateService::Available) {
            // The version is read before the call, so the notice can name it whatever the call
            // does to the offered version. The notice is set after it, because a phase change
            // raised by skipVersion would clear it.
            const QString version = m_service->availableVersion();
            m_service->skipVersion(version);
            m_notice = uiText("已跳过 v%1，不再自动提醒").arg(UpdateService::displayVersion(version));
            refresh();
            return;
        }
        // The button shows only in Available, Downloading and Paused, so what is left here is a
        // download to cancel.
        m_service->cancelDownload();
    });
    connect(m_service, &UpdateService::phaseChanged, this, [this](UpdateService::Phase phase) {
        // Progress comes as phase reports many times a second, and the end of a package check
        // reports the phase again: when neither phase nor check changed, only the statistics
        // may have (and a notice just set stays).
        if (int(phase) == m_shownPhase && m_service->isVerifying() == m_shownVerifying) {
            // Comparing isVerifying() as well lets the end of a package check in Ready through to
            // refresh, which enables the main button again.
            refreshStats();
            return;
        }
        // This leaves m_noticeIsError alone. refresh resets it in Checking, Downloading, Paused
        // and Installing, and in Ready when there is no notice.
        clearNotice();
        refresh();
    });
    connect(m_service, &UpdateService::downloadStats, this, [this] { refreshStats(); });
    connect(m_service, &UpdateService::noUpdate, this, [this] {
        m_notice = uiText("已是最新版本");
        refresh();
    });
    connect(m_service, &UpdateService::checkFailed, this, [this](const QString& reason) {
        // Without an update location there is nothing to retry: the service's reason says so.
        if (!m_service->hasUpdateLocation()) {
            m_notice = reason;
        } else {
            // The status line gets a short sentence, while the full reason goes to m_noticeDetail
            // and shows as its tooltip.
            m_notice = m_service->manifestRefused() ? uiText("更新清单有误，已拒绝") : uiText("检查更新失败，请重试");
            m_noticeDetail = reason;
            m_noticeIsError = true;
        }
        refresh();
    });
    connect(m_service, &UpdateService::downloadFailed, this, [this](const QString& reason) {
        m_notice = uiText("下载失败：%1").arg(reason);
        m_noticeIsError = true;
        refresh();
    });
    connect(m_service, &UpdateService::packageRefused, this, [this](const QString& reason) {
        m_notice = uiText("安装包校验未通过：%1").arg(reason);
        m_noticeIsError = true;
        refresh();
    });
    // The package stays in Ready after this, so refresh shows the notice in place of the usual
    // text there.
    connect(m_service, &UpdateService::installFailed, this, [this](const QString& reason) {
        m_notice = uiText("安装失败：%1").arg(reason);
        m_noticeIsError = true;
        refresh();
    });
    connect(m_service, &UpdateService::downloadCanceled, this, [this] {
        m_notice = uiText("已取消下载");
        refresh();
    });
    refresh();
}

void UpdateCardController::clearNotice()
{
    m_notice.clear();
    m_noticeDetail.clear();
}

// Safe to repeat at any time, since it sets every text and visibility anew from the service and
// the notice. Each case has to set the text of a button it shows, or the one from an earlier phase
// stays.
void UpdateCardController::refresh()
{
    const UpdateService::Phase phase = m_service->phase();
    const QString v = UpdateService::displayVersion(m_service->availableVersion());
    const Palette& p = UiStyle::palette();
    // Recorded here so that the phaseChanged handler can tell a mere progress report from a change
    // the card has not shown yet.
    m_shownPhase = int(phase);
    m_shownVerifying = m_service->isVerifying();
    const bool wasPaused = m_showsPaused;
    m_showsPaused = phase == UpdateService::Paused;
    bool mainEnabled = true;
    bool mainShown = true;
    bool secondaryShown = false;
    // A program that does not update itself offers no download and no restart: the card says how
    // to update by hand.
    const bool selfUpdating = m_service->isEnabled();

    // Only errors carry a tooltip, and only when there is a longer reason to show.
    const QString noticeTip = m_noticeIsError && !m_noticeDetail.isEmpty() ? m_noticeDetail : QString();
    QString status;
    QString tip;
    QString colour = p.faint;
    switch (phase) {
    case UpdateService::Idle:
        // With a notice the line reads, for example, notice, separator, time of the last check;
        // without one only the time is left.
        status = m_notice.isEmpty() ? lastCheckText() : m_notice + QStringLiteral(" · ") + lastCheckText();
        tip = noticeTip;
        colour = m_noticeIsError ? p.danger : p.faint;
        m_mainButton->setText(uiText("检查更新"));
        break;
    case UpdateService::Checking:
        status = uiText("正在检查更新…");
        m_mainButton->setText(uiText("检查中…"));
        mainEnabled = false;
        m_noticeIsError = false;
        break;
    case UpdateService::Available:
        // A notice, such as the one after skipping a version, takes precedence over both the plain
        // offer and the hint for updating by hand.
        status = m_notice.isEmpty() ? uiText("发现新版本 v%1").arg(v) : m_notice;
        if (!selfUpdating && m_notice.isEmpty())
            status = uiText("发现新版本 v%1。%2").arg(v, m_service->manualUpdateHint());
        tip = noticeTip;
        colour = m_noticeIsError ? p.danger : p.faint;
        m_mainButton->setText(uiText("立即下载"));
        mainShown = selfUpdating;
        m_secondaryButton->setText(uiText("跳过此版本"));
        secondaryShown = true;
        break;
    case UpdateService::Downloading:
        status = uiText("正在下载新版本 v%1").arg(v);
        m_mainButton->setText(uiText("暂停"));
        m_secondaryButton->setText(uiText("取消下载"));
        secondaryShown = true;
        m_noticeIsError = false;
        break;
    case UpdateService::Paused:
        status = uiText("v%1 下载已暂停，已下载的部分会保留").arg(v);
        m_mainButton->setText(uiText("继续下载"));
        m_secondaryButton->setText(uiText("取消下载"));
        secondaryShown = true;
        m_noticeIsError = false;
        break;
    case UpdateService::Ready:
        // Reached only once the package passed every check, its content included.
        status = selfUpdating ? uiText("新版本 v%1 已下载并通过校验，重启即可安装").arg(v)
                              : uiText("新版本 v%1 已下载并通过校验。%2").arg(v, m_service->manualUpdateHint());
        // An installation that failed says so until the next phase change; the package stays.
        if (!m_notice.isEmpty())
            status = m_notice;
        else
            m_noticeIsError = false;
        colour = m_noticeIsError ? p.danger : p.faint;
        m_mainButton->setText(uiText("立即重启更新"));
        // While the package is checked again before installing, a second click must do nothing.
        mainEnabled = !m_service->isVerifying();
        mainShown = selfUpdating;
        break;
    case UpdateService::Installing:
        status = uiText("正在启动安装程序，Orvanta 即将关闭…");
        m_mainButton->setText(uiText("正在安装…"));
        mainEnabled = false;
        m_noticeIsError = false;
        break;
    }
    // A focused button that is disabled or hidden hands the focus on to the next widget, and the
    // page scrolls there (the notices link at its bottom): the card takes it first. The window's
    // focus widget counts too: under the install question the button has it without having focus.
    const auto holdsFocus = [](QWidget* button) { return button->hasFocus() || button->window()->focusWidget() == button; };
    if (((!mainEnabled || !mainShown) && holdsFocus(m_mainButton)) || (!secondaryShown && holdsFocus(m_secondaryButton)))
        m_card->setFocus(Qt::OtherFocusReason);
    m_mainButton->setEnabled(mainEnabled);
    m_mainButton->setVisible(mainShown);
    m_secondaryButton->setVisible(secondaryShown);
    m_status->setText(status);
    m_status->setToolTip(tip);
    m_status->setStyleSheet(QStringLiteral("QLabel { color:%1; }").arg(colour));

    // Hidden in the other phases, though refreshStats goes on setting its values.
    m_progressBox->setVisible(phase == UpdateService::Downloading || phase == UpdateService::Paused);
    // The bar's colour depends on the paused state as well as the theme, and the binding made in
    // the constructor covers only the theme. Setting the sheet only when the state flips avoids
    // needless restyling.
    if (wasPaused != m_showsPaused)
        m_progressBar->setStyleSheet(progressSheet());
    refreshStats();

    // Trimmed first, so notes made of blanks and line breaks count as none and leave no empty
    // block. In Idle, Checking and Installing they stay hidden even if the service still holds
    // some.
    const QString notes = m_service->releaseNotes().trimmed();
    const bool notesPhase = phase == UpdateService::Available || phase == UpdateService::Downloading
        || phase == UpdateService::Paused || phase == UpdateService::Ready;
    m_notesLabel->setVisible(notesPhase && !notes.isEmpty());
    m_notesLabel->setText(notes.isEmpty() ? QString() : uiText("更新内容：\n%1").arg(notes));
}

// Uses m_showsPaused and not the service's phase, so refresh has to update that flag before it
// calls this.
QString UpdateCardController::progressSheet() const
{
    const Palette& p = UiStyle::palette();
    return QStringLiteral("QProgressBar { background:%1; border:none; border-radius:3px; }"
                          "QProgressBar::chunk { background:%2; border-radius:3px; }")
        .arg(p.surface3, m_showsPaused ? p.faint : p.primary);
}

void UpdateCardController::refreshStats()
{
    const qint64 received = m_service->downloadReceived();
    const qint64 total = m_service->downloadTotal();
    // Rounded down, so 100 appears only once everything has arrived: 999 of 1000 bytes give 99. An
    // unknown total leaves the bar at 0 and avoids a division by zero.
    const int value = total <= 0 ? 0 : int(received * 100 / total);
    // Reports come many times a second, so the bar and the label are touched only when their
    // content differs.
    if (m_progressBar->value() != value)
        m_progressBar->setValue(value);
    const QString text = statsText(received, total, m_service->downloadBytesPerSec(), m_service->downloadEtaSeconds(),
                                   m_service->phase() == UpdateService::Downloading);
    if (m_statsLabel->text() != text)
        m_statsLabel->setText(text);
}

QString UpdateCardController::timeLeftText(qint64 seconds)
{
    // Minutes are rounded up so that the remaining time is not understated: 60 seconds give 1
    // minute, 61 give (61 + 59) / 60 = 2, and 3599 give 60. From 3600 on only "more than an hour"
    // is shown. Negative values are kept out by statsText.
    if (seconds < 60)
        return uiText("剩 %1 秒").arg(seconds);
    if (seconds <= 3599)
        return uiText("剩 %1 分").arg((seconds + 59) / 60);
    return uiText("剩 >1 小时");
}

QString UpdateCardController::statsText(qint64 received, qint64 total, double bytesPerSec, qint64 etaSeconds, bool downloading)
{
    // Unknown parts are left out, so the result can be empty. A download of 3 MB out of 12 MB at
    // 1.5 MB a second lists the sizes, the speed and 6 seconds left; the same download paused
    // lists the sizes alone.
    QStringList items;
    if (total > 0)
        items << QStringLiteral("%1 / %2").arg(formatSize(received), formatSize(total));
    if (downloading) {
        if (bytesPerSec > 0)
            items << QStringLiteral("%1/s").arg(formatSize(qint64(bytesPerSec)));
        // A negative estimate means none is known, while 0 is a valid one and is shown.
        if (etaSeconds >= 0)
            items << timeLeftText(etaSeconds);
    }
    return items.join(QStringLiteral("  ·  "));
}

QString UpdateCardController::lastCheckText() const
{
    const QDateTime at = m_service->lastCheckAt();
    // An invalid time stands for no check so far. A check made today shows the hour only; an older
    // one adds month and day, without the year.
    if (!at.isValid())
        return uiText("还没有检查过");
    if (at.date() == QDate::currentDate())
        return uiText("上次检查 今天 %1").arg(at.toString(QStringLiteral("HH:mm")));
    return uiText("上次检查 %1").arg(at.toString(QStringLiteral("MM-dd HH:mm")));
}

} // namespace orvanta
