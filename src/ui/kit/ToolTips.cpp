/*
 * Sets tooltips that show a text literally, by passing it through toolTipMarkup(), and stores the
 * unescaped text as the accessible description.
 */
#include "ui/kit/ToolTips.h"

#include <QListWidgetItem>
#include <QTableWidgetItem>
#include <QTextDocument>
#include <QWidget>

namespace orvanta
{

QString toolTipMarkup(const QString& text)
{
    // Text that Qt takes for plain has to stay unescaped, or the escapes themselves would show.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    widget->setToolTip(toolTipMarkup(text));
    widget->setAccessibleDescription(text);
}

void setPlainToolTip(QListWidgetItem* item, const QString& text)
{
    item->setToolTip(toolTipMarkup(text));
    item->setData(Qt::AccessibleDescriptionRole, text);
}

void setPlainToolTip(QTableWidgetItem* item, const QString& text)
{
    item->setToolTip(toolTipMarkup(text));
    item->setData(Qt::AccessibleDescriptionRole, text);
}

} // namespace orvanta
