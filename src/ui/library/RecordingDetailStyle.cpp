#include "ui/library/RecordingDetailStyle.h"

#include "ui/kit/ThemeScope.h"
#include "ui/kit/UiStyle.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QTextDocument>

namespace orvanta::detailview
{

void bindSheet(QWidget* widget, std::function<QString(const Palette&)> sheet)
{
    UiStyle::bindStyleSheet(widget, [sheet = std::move(sheet)] { return sheet(UiStyle::palette()); });
}

void bindTokenIcon(QAbstractButton* button, IconFactory::Kind kind, Token colour, int px)
{
    const auto apply = [button, kind, colour, px] {
        button->setIcon(IconFactory::make(kind, UiStyle::color(UiStyle::palette().*colour), px));
    };
    apply();
    ThemeScope::onThemeShown(button, apply);
}

void bindTokenPixmap(QLabel* label, IconFactory::Kind kind, Token colour, int px)
{
    const auto apply = [label, kind, colour, px] {
        label->setPixmap(IconFactory::renderPixmap(
            kind, UiStyle::color(UiStyle::palette().*colour), px, label->devicePixelRatioF()));
    };
    apply();
    ThemeScope::onThemeShown(label, apply);
}

QString ghostButtonQss()
{
    const Palette& p = UiStyle::palette();
    return QStringLiteral("QPushButton { background:transparent; color:%1; border:1px solid %2; border-radius:8px; "
                          "padding:5px 11px; font-size:12px; }"
                          "QPushButton:hover { color:%3; border-color:%3; background:%4; }"
                          "QPushButton:disabled { color:%5; border-color:%6; background:%7; }")
        .arg(p.muted, p.borderStrong, p.primary, p.primarySoft, p.faint, p.border, p.surface2);
}

QString listQss()
{
    const Palette& p = UiStyle::palette();
    return QStringLiteral("QListWidget { background:%1; color:%2; border:1px solid %3; border-radius:8px; padding:4px; "
                          "outline:0; }"
                          "QListWidget::item { padding:6px 8px; border-radius:6px; }"
                          "QListWidget::item:hover { background:%4; }"
                          "QListWidget::item:selected { background:%5; color:%6; }")
        .arg(p.surface, p.ink, p.border, p.surface2, p.primarySoft, p.primaryStrong);
}

QString iconButtonQss()
{
    return QStringLiteral("QPushButton { background:transparent; border:none; border-radius:8px; }"
                          "QPushButton:hover { background:%1; }")
        .arg(UiStyle::palette().surface2);
}

QString tabButtonQss(bool checked, int countReserve)
{
    const Palette& p = UiStyle::palette();
    const int right = countReserve <= 0 ? 14 : countReserve + 20;
    const QString box
        = QStringLiteral("border:none; border-radius:6px; padding:7px %1px 7px 14px; font-size:13px;").arg(right);
    if (checked)
        return QStringLiteral("QPushButton { %1 background:%2; color:%3; font-weight:bold; }")
            .arg(box, p.surface, p.primary);
    return QStringLiteral("QPushButton { %1 background:transparent; color:%2; }QPushButton:hover { color:%3; }")
        .arg(box, p.muted, p.ink);
}

QFrame* makeHLine(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    bindSheet(line, [](const Palette& p) { return QStringLiteral("QFrame { background:%1; }").arg(p.border); });
    return line;
}

QLabel* makeGroupLabel(const QString& text, QWidget* parent, Token colour)
{
    auto* label = makeTextLabel(text, colour, 12, true, parent);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    label->setFont(font);
    return label;
}

QLabel* makeTextLabel(const QString& text, Token colour, int px, bool bold, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    bindSheet(label, [colour, px, bold](const Palette& p) {
        return QStringLiteral("QLabel { color:%1; font-size:%2px;%3 background:transparent; }")
            .arg(p.*colour)
            .arg(px)
            .arg(bold ? QStringLiteral(" font-weight:bold;") : QString());
    });
    return label;
}

} // namespace orvanta::detailview
