#include "ui/settings/AiRecordConsentDialog.h"

#include "core/PeerText.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvanta {

namespace {

    const int kConsentDialogMaxWidth = 560;

    QLabel* themedLabel(const QString& text, const QString& objectName, QWidget* parent, const QString& sheet,
        QString Palette::*colour)
    {
        auto* label = new QLabel(text, parent);
        label->setObjectName(objectName);
        // The client chose its own name: it must never be read as markup.
        label->setTextFormat(Qt::PlainText);
        UiStyle::bindStyleSheet(label, [sheet, colour] { return sheet.arg(UiStyle::palette().*colour); });
        return label;
    }

    QPushButton* button(const QString& text, const QString& objectName, ButtonRole role, QWidget* parent)
    {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(objectName);
        b->setCursor(Qt::PointingHandCursor);
        UiStyle::applyButtonRole(b, role, ButtonSize::Medium);
        return b;
    }

} // namespace

AiRecordConsentDialog::AiRecordConsentDialog(const QString& clientName, const QString& detail, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aiRecordConsentDialog"));
    setWindowTitle(tr("AI 想开始录屏"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);

    // The client chose its own name: shown cut and set apart, so that neither its length nor its
    // direction marks can push the question or its buttons off screen or reorder its words; the
    // whole name (made plain) is in the title's tooltip.
    QString name = shownPeerName(clientName);
    if (name.isEmpty())
        name = tr("AI 客户端");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(10);

    QLabel* title = themedLabel(tr("%1 想开始录屏").arg(name), QStringLiteral("aiRecordConsentTitle"), this,
        QStringLiteral("QLabel { color:%1; font-size:16px; font-weight:700; }"), &Palette::ink);
    title->setWordWrap(true);
    setPlainToolTip(title, plainPeerName(clientName));
    layout->addWidget(title);
    QLabel* body = themedLabel(tr("你已在设置里关闭「允许 AI 录屏」。这次要不要让它录？\n"
                                  "「允许一次」只对这次任务有效，开关仍保持关闭。（调用：%1）")
                                   .arg(detail),
        QStringLiteral("aiRecordConsentBody"), this, QStringLiteral("QLabel { color:%1; font-size:13px; }"),
        &Palette::muted);
    body->setWordWrap(true);
    layout->addWidget(body);
    m_countdownLabel = themedLabel(QString(), QStringLiteral("aiRecordConsentCountdown"), this,
        QStringLiteral("QLabel { color:%1; font-size:12px; }"), &Palette::faint);
    layout->addWidget(m_countdownLabel);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QPushButton* settings = button(tr("打开设置"), QStringLiteral("aiRecordConsentSettings"), ButtonRole::Ghost, this);
    QPushButton* deny = button(tr("拒绝"), QStringLiteral("aiRecordConsentDeny"), ButtonRole::Secondary, this);
    QPushButton* allow = button(tr("允许一次"), QStringLiteral("aiRecordConsentAllow"), ButtonRole::Primary, this);
    row->addWidget(settings);
    row->addStretch(1);
    row->addWidget(deny);
    row->addWidget(allow);
    layout->addLayout(row);

    // Enter denies: allowing always takes a click.
    allow->setAutoDefault(false);
    settings->setAutoDefault(false);
    deny->setDefault(true);
    deny->setFocus(Qt::OtherFocusReason);
    setFocusProxy(deny);

    connect(allow, &QPushButton::clicked, this, [this] { answer(Answer::AllowOnce); });
    connect(deny, &QPushButton::clicked, this, [this] { answer(Answer::Deny); });
    connect(settings, &QPushButton::clicked, this, [this] { answer(Answer::OpenSettings); });

    setMaximumWidth(kConsentDialogMaxWidth);
    // The wrapped texts take their height from the width the dialog really gets: left to
    // itself, a long name asks for more width than the bound allows, and the height given for
    // that width would cut the body's last line.
    const int width = qMin(sizeHint().width(), kConsentDialogMaxWidth);
    resize(width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : sizeHint().height());

    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(1000);
    connect(m_countdownTimer, &QTimer::timeout, this, &AiRecordConsentDialog::tick);
    showRemaining();
    m_countdownTimer->start();
}

void AiRecordConsentDialog::answer(Answer value)
{
    if (m_answered)
        return;
    m_answered = true;
    m_countdownTimer->stop();
    if (onAnswer)
        onAnswer(value);
    close();
}

void AiRecordConsentDialog::setTimeoutMs(int ms)
{
    m_remainingSec = ms < 2000 ? 1 : ms / 1000;
    showRemaining();
}

void AiRecordConsentDialog::reject()
{
    if (!m_answered) {
        m_answered = true;
        m_countdownTimer->stop();
        if (onAnswer)
            onAnswer(Answer::Deny);
    }
    QDialog::reject();
}

void AiRecordConsentDialog::tick()
{
    --m_remainingSec;
    if (m_remainingSec > 0)
        showRemaining();
    else
        answer(Answer::Deny);
}

void AiRecordConsentDialog::showRemaining()
{
    m_countdownLabel->setText(tr("%1 秒内不选择视为拒绝").arg(m_remainingSec));
}

} // namespace orvanta
