/*
 * Builds a slim strip of icon, text and button that starts out hidden. showFor turns the client's
 * raw name into display text through shownPeerName, writes it to the label and reveals the strip;
 * nothing here hides it again. The button only forwards its click as viewRequested, so what opens
 * is up to whoever is connected to that signal.
 */
#include "ui/main/home/AiStartBanner.h"

#include "core/PeerText.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace orvanta {

AiStartBanner::AiStartBanner(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("aiStartBanner"));
    setAccessibleName(tr("AI 已开始"));
    // The two-string arg fills %1 and %2 in one pass, and arg(13) then takes the lowest marker
    // left, %3, giving a 13px font. A new marker must keep to that order.
    UiStyle::bindStyleSheet(this, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QFrame#aiStartBanner { background:%1; border:none; }"
                              "QFrame#aiStartBanner QLabel { background:transparent; color:%2; font-size:%3px; "
                              "font-weight:700; }")
            .arg(p.aiSoft, p.ai)
            .arg(13);
    });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(12);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aiStartBannerIcon"));
    const auto paintIcon = [icon] {
        icon->setPixmap(IconFactory::make(IconFactory::Kind::Bot, UiStyle::color(UiStyle::palette().ai), 14).pixmap(14, 14));
    };
    // A pixmap keeps the colour it was drawn with, so it is painted once for the first display and
    // again on each theme change.
    paintIcon();
    UiStyle::onThemeChanged(icon, paintIcon);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("aiStartBannerText"));
    m_text->setTextFormat(Qt::PlainText); // the client's name comes from outside

    auto* view = new QPushButton(tr("查看"), this);
    view->setObjectName(QStringLiteral("aiStartBannerView"));
    view->setAccessibleName(tr("查看 AI 现场"));
    UiStyle::applyButtonRole(view, ButtonRole::Ghost, ButtonSize::Small);
    connect(view, &QPushButton::clicked, this, &AiStartBanner::viewRequested);

    layout->addWidget(icon);
    layout->addWidget(m_text);
    layout->addWidget(view);
    layout->addStretch(1);
    hide();
}

void AiStartBanner::showFor(const QString& client)
{
    // The client's name, cut and set apart: it cannot widen the banner or reorder its words.
    const QString name = shownPeerName(client);
    m_text->setText(name.isEmpty() ? tr("AI 已开始") : tr("AI 已开始 · 来自 %1").arg(name));
    show();
}

QString AiStartBanner::text() const
{
    return m_text->text();
}

} // namespace orvanta
