// The notices of the status strip that stay until closed or until what they say is over: why AI
// clients cannot connect, the start/stop key that could not be registered, those other jobs add,
// and (UnstoredRecordingNotice) recordings the library could not store.
#include "ui/main/StatusStrip.h"

#include "ui/kit/UiStyle.h"
#include "ui/main/UnstoredRecordingNotice.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace orvanta {

StatusStrip::Notice StatusStrip::makeNotice(const QString& name, const QString& actionText)
{
    // A notice that stays until it is closed or what it says is over: its text, whole in the
    // tooltip, one action and a close button.
    auto* notice = new QFrame(this);
    notice->setObjectName(name);
    notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(notice);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(notice);
    label->setObjectName(name + QStringLiteral("Text"));
    label->setTextFormat(Qt::PlainText);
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
    connect(close, &QPushButton::clicked, notice, &QWidget::hide);
    layout->addWidget(label, 1);
    layout->addWidget(button);
    layout->addWidget(close);
    notice->hide();
    return { notice, label, button };
}

StatusStrip::Notice StatusStrip::addNotice(const QString& name, const QString& actionText)
{
    const Notice notice = makeNotice(name, actionText);
    auto* layout = static_cast<QBoxLayout*>(this->layout());
    layout->insertWidget(layout->indexOf(hotkey.frame), notice.frame, 2);
    // Before the start/stop key's notice for the keyboard too.
    auto* close = notice.frame->findChild<QPushButton*>(name + QStringLiteral("Close"));
    auto* hotkeyClose = hotkey.frame->findChild<QPushButton*>(QStringLiteral("hotkeyNoticeClose"));
    setTabOrder(close, hotkey.action);
    setTabOrder(hotkey.action, hotkeyClose);
    return notice;
}

void StatusStrip::buildAiNotice()
{
    // Why AI clients cannot connect: in the strip, so it shows on every page; hidden while empty.
    aiNotice = new QFrame(this);
    aiNotice->setObjectName(QStringLiteral("aiConnectionNotice"));
    aiNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(aiNotice);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    aiNoticeText = new QLabel(aiNotice);
    aiNoticeText->setObjectName(QStringLiteral("aiConnectionNoticeText"));
    aiNoticeText->setTextFormat(Qt::PlainText);
    aiNoticeText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    UiStyle::bindStyleSheet(aiNoticeText, [] {
        const Palette& p = UiStyle::palette();
        return statusLabelStyle(p.warning, p.warningSoft);
    });
    auto* retry = new QPushButton(tr("重试"), aiNotice);
    retry->setObjectName(QStringLiteral("aiConnectionRetry"));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setFocusPolicy(Qt::NoFocus);
    UiStyle::applyButtonRole(retry, ButtonRole::Ghost, ButtonSize::Small);
    connect(retry, &QPushButton::clicked, this, &StatusStrip::aiConnectionRetryRequested);
    layout->addWidget(aiNoticeText, 1);
    layout->addWidget(retry);
    aiNotice->hide();
}

void StatusStrip::setAiConnectionProblem(const QString& text)
{
    aiNoticeText->setText(text);
    aiNoticeText->setToolTip(text);
    aiNotice->setVisible(!text.isEmpty());
}

QString StatusStrip::aiConnectionProblem() const
{
    return aiNotice->isVisibleTo(this) ? aiNoticeText->text() : QString();
}

void StatusStrip::buildHotkeyNotice()
{
    hotkey = makeNotice(QStringLiteral("hotkeyNotice"), tr("更改快捷键"));
    hotkey.action->setAccessibleName(tr("在设置里更改开始 / 停止录制的快捷键"));
    connect(hotkey.action, &QPushButton::clicked, this, &StatusStrip::hotkeySettingsRequested);
}

void StatusStrip::showHotkeyNotice(const QString& text)
{
    hotkey.text->setText(text);
    hotkey.text->setToolTip(text);
    hotkey.frame->setVisible(!text.isEmpty());
}

QString StatusStrip::hotkeyNotice() const
{
    return hotkey.frame->isVisibleTo(this) ? hotkey.text->text() : QString();
}

void StatusStrip::noteNotStored(const QString& path, const QString& reason)
{
    unstored->noteNotStored(path, reason);
}

void StatusStrip::noteStored(const QString& path)
{
    unstored->noteStored(path);
}

QString StatusStrip::unstoredRecordingNotice() const
{
    return unstored->isVisibleTo(this) ? unstored->wholeText() : QString();
}

} // namespace orvanta
