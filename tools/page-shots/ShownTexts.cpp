/*
 * Lists the texts a page shows as JSON objects with their place, font, colour, fit and accessible
 * names, so that a picture can be checked without reading its pixels. shownTexts first adds what
 * widgets paint themselves and the entries of pictured menus, then asks describe about each
 * visible child widget. Both ways write the same keys, apart from "checked", so a key added to one
 * belongs in the other too. Rectangles are x, y, width and height relative to the page's top left
 * corner.
 */
#include "ShownTexts.h"

#include "PageShots.h"
#include "ui/kit/PaintedTexts.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QWidget>

namespace orvanta::pageshots {

namespace {

    // With AutoText, Qt's own guess decides: "<b>A</b>" gives "A". Under PlainText the tags are
    // shown as typed, so they stay in the text.
    QString plain(const QString& text, Qt::TextFormat format)
    {
        const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
        return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    }

    // A button's text as drawn: "&&" shows one "&", a single "&" marks the mnemonic and is not
    // drawn.
    QString withoutMnemonic(const QString& text)
    {
        // "A && B &C" becomes "A & B C". The character after an "&" is copied without a look at
        // it, which is how the second "&" of a pair survives; a lone "&" at the end is dropped.
        QString out;
        out.reserve(text.size());
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) != QLatin1Char('&'))
                out.append(text.at(i));
            else if (i + 1 < text.size())
                out.append(text.at(++i));
        }
        return out;
    }

    QJsonArray rectArray(const QRect& r) { return QJsonArray { r.x(), r.y(), r.width(), r.height() }; }

    struct Shown {
        QString text;
        // Stays true for what describe does not measure: typed text and group titles.
        bool fits = true;
        bool wraps = false;
        // Ends in "…" and takes its whole room: shortened to fit.
        bool elided = false;
        QPalette::ColorRole role = QPalette::WindowText;
    };

    // What the widget shows and whether it has the room for it; false when it shows no text and
    // is no button.
    bool describe(QWidget* w, Shown* out)
    {
        // The default for labels, buttons, combo boxes and group titles; the line edit branch
        // replaces it.
        out->role = w->foregroundRole();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            out->text = plain(label->text(), label->textFormat());
            if (out->text.trimmed().isEmpty())
                return false;
            out->wraps = label->wordWrap();
            // A wrapped label is too small when its height is short for its width, an unwrapped
            // one when its width is. The one pixel absorbs rounding.
            out->fits = out->wraps ? label->heightForWidth(label->width()) <= label->height() + 1
                                   : label->sizeHint().width() <= label->width() + 1;
            // An ellipsis may belong to the wording, so the text must also nearly fill the label,
            // within two average characters. With a width of 200 and an average of 7, a size hint
            // of 186 or more counts.
            out->elided = !out->wraps && out->text.endsWith(QChar(0x2026))
                && label->sizeHint().width() >= label->width() - 2 * label->fontMetrics().averageCharWidth();
            return true;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // A tool button showing its icon only keeps its text for its name.
            auto* tool = qobject_cast<QToolButton*>(w);
            // Skipping the text leaves it empty, yet the button is still reported, so that its
            // accessible name and tool tip reach the list.
            if (!tool || tool->toolButtonStyle() != Qt::ToolButtonIconOnly || tool->icon().isNull())
                out->text = withoutMnemonic(button->text());
            out->fits = out->text.isEmpty() || button->sizeHint().width() <= button->width() + 1;
            return true;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            if (edit->text().isEmpty() && !edit->placeholderText().isEmpty()) {
                // The frame, padding and margins around the 17 "x" of the hint are what the
                // placeholder does not get.
                const QFontMetrics fm = edit->fontMetrics();
                // QLineEdit's size hint is 17 "x" wide plus its surroundings. With a hint of 150
                // and an "x" of 7, 31 is left around the text, so a field 200 wide has room for a
                // placeholder of 169, plus the one pixel.
                const int around = edit->sizeHint().width() - fm.horizontalAdvance(QLatin1Char('x')) * 17;
                out->text = edit->placeholderText();
                out->fits = fm.horizontalAdvance(out->text) <= edit->width() - around + 1;
                out->role = QPalette::PlaceholderText;
            } else {
                // Typed text scrolls within its field.
                out->text = edit->displayText();
                out->role = QPalette::Text;
            }
            return !out->text.isEmpty();
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            out->text = combo->currentText();
            if (out->text.isEmpty())
                return false;
            // The style is asked for the part that holds the text, since the arrow and the frame
            // take some of the width. The option has to carry the same state as the combo for that
            // answer to match.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            option.currentText = out->text;
            option.frame = combo->hasFrame();
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            out->fits = combo->fontMetrics().horizontalAdvance(out->text) <= field.width() + 1;
            return true;
        }
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            out->text = withoutMnemonic(group->title());
            return !out->text.isEmpty();
        }
        return false;
    }

    // Goes through global coordinates, so it also works for a pop-up, which is a window of its own
    // and not placed inside the page.
    QRect placeIn(QWidget* page, QWidget* w)
    {
        return QRect(w->mapToGlobal(QPoint(0, 0)) - page->mapToGlobal(QPoint(0, 0)), w->size());
    }

    // Painted text has no widget of its own to measure, so fit, wrapping and names get fixed
    // values. The whole rectangle counts as shown, without regard to clipping or pop-ups.
    QJsonObject paintedItem(QWidget* w, const QRect& rect, const QString& text, const QColor& color, int pixelSize,
        int weight, bool enabled)
    {
        QJsonObject item;
        item.insert(QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className()));
        item.insert(QStringLiteral("name"), w->objectName());
        item.insert(QStringLiteral("rect"), rectArray(rect));
        item.insert(QStringLiteral("shown"), rectArray(rect));
        item.insert(QStringLiteral("text"), text);
        item.insert(QStringLiteral("pixelSize"), pixelSize);
        item.insert(QStringLiteral("weight"), weight);
        item.insert(QStringLiteral("color"), color.name(QColor::HexArgb));
        item.insert(QStringLiteral("enabled"), enabled);
        item.insert(QStringLiteral("fits"), true);
        item.insert(QStringLiteral("wraps"), false);
        item.insert(QStringLiteral("accessibleName"), QString());
        item.insert(QStringLiteral("ownAccessibleName"), QString());
        item.insert(QStringLiteral("toolTip"), QString());
        item.insert(QStringLiteral("button"), false);
        item.insert(QStringLiteral("elided"), false);
        item.insert(QStringLiteral("painted"), true);
        return item;
    }

    // What `w` paints itself (paintedtexts) and the entries of a menu whose picture it shows.
    void appendPainted(QWidget* page, QWidget* w, QJsonArray* out)
    {
        if (!w->isVisible())
            return;
        // The rectangles in the property are relative to `w`; adding this origin makes them
        // relative to the page.
        const QPoint origin = placeIn(page, w).topLeft();
        for (const QVariant& v : w->property(paintedtexts::kProperty).toList()) {
            const QVariantMap m = v.toMap();
            out->append(paintedItem(w, m.value(QStringLiteral("rect")).toRect().translated(origin),
                m.value(QStringLiteral("text")).toString(), m.value(QStringLiteral("color")).value<QColor>(),
                m.value(QStringLiteral("pixelSize")).toInt(), m.value(QStringLiteral("weight")).toInt(), true));
        }
        // Without the property the cast gives null, and the widget adds no menu entries.
        auto* menu = qobject_cast<QMenu*>(w->property(kMenuPictureProperty).value<QObject*>());
        if (!menu)
            return;
        const QColor ink = menu->palette().color(QPalette::Active, QPalette::WindowText);
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible() || action->text().isEmpty())
                continue;
            QString text = action->text();
            text.remove(QLatin1Char('&'));
            // actionGeometry is relative to the menu, so the result is right only when the menu's
            // picture starts at the top left corner of `w`.
            out->append(paintedItem(w, menu->actionGeometry(action).translated(origin), text, ink,
                QFontInfo(menu->font()).pixelSize(), menu->font().weight(), action->isEnabled()));
        }
    }

} // namespace

QJsonArray shownTexts(QWidget* page)
{
    // The pop-up windows laid over the page: what lies under them is not seen.
    QList<QPair<QWidget*, QRect>> popups;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (w->isWindow() && w->isVisible())
            popups.append({ w, placeIn(page, w) });
    }
    QJsonArray out;
    QList<QWidget*> widgets = page->findChildren<QWidget*>();
    // findChildren leaves out the page itself, which may paint texts too. Only this first pass
    // includes it.
    widgets.prepend(page);
    for (QWidget* w : std::as_const(widgets))
        appendPainted(page, w, &out);
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        Shown shown;
        if (!describe(w, &shown))
            continue;
        // The visible region is cut by the parents, so a row scrolled out of view is empty and
        // skipped. A window is not clipped by the page and counts whole.
        const QRect visible = w->isWindow() ? w->rect() : w->visibleRegion().boundingRect();
        if (visible.isEmpty())
            continue;
        const QRect r = placeIn(page, w);
        QRect shownRect = visible.translated(r.topLeft());
        for (const auto& [popup, where] : std::as_const(popups)) {
            // A pop-up does not cover its own widgets, nor those of a window opened from it. Any
            // other overlap, however small, empties the rectangle: the item stays in the list with
            // "shown" as 0, 0, 0, 0.
            if (popup != w->window() && where.intersects(shownRect) && !popup->isAncestorOf(w->window()))
                shownRect = QRect(); // partly covered: not measured
        }
        QJsonObject item;
        item.insert(QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className()));
        item.insert(QStringLiteral("name"), w->objectName());
        item.insert(QStringLiteral("rect"), rectArray(r));
        item.insert(QStringLiteral("shown"), rectArray(shownRect));
        item.insert(QStringLiteral("text"), shown.text);
        item.insert(QStringLiteral("pixelSize"), QFontInfo(w->font()).pixelSize());
        item.insert(QStringLiteral("weight"), w->font().weight());
        // The Active group is named outright, so the colour does not depend on whether the window
        // has the focus.
        item.insert(QStringLiteral("color"), w->palette().color(QPalette::Active, shown.role).name(QColor::HexArgb));
        item.insert(QStringLiteral("enabled"), w->isEnabled());
        item.insert(QStringLiteral("fits"), shown.fits);
        item.insert(QStringLiteral("wraps"), shown.wraps);
        // Qt may derive this name, for example from a button's text, while "ownAccessibleName"
        // holds only one that was set explicitly. Comparing the two tells them apart.
        QString name;
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w))
            name = iface->text(QAccessible::Name);
        item.insert(QStringLiteral("accessibleName"), name);
        item.insert(QStringLiteral("ownAccessibleName"), w->accessibleName());
        item.insert(QStringLiteral("toolTip"), plain(w->toolTip(), Qt::AutoText));
        item.insert(QStringLiteral("button"), qobject_cast<QAbstractButton*>(w) != nullptr);
        item.insert(QStringLiteral("elided"), shown.elided);
        // The key is present only for checkable buttons, so its absence differs from false.
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable())
            item.insert(QStringLiteral("checked"), button->isChecked());
        out.append(item);
    }
    return out;
}

} // namespace orvanta::pageshots
