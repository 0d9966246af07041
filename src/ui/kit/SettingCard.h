#pragma once

#include "ui/kit/IconFactory.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace orvanta
{

// The object names a card gives its parts, so that its style sheet can make them transparent.
struct SettingCardNames {
    QString row = QStringLiteral("settingsCardRow");
    QString cap = QStringLiteral("settingsCardCap");
    // Given by the callers of makeSettingInlineBox.
    QString inlineBox = QStringLiteral("settingsInlineBox");
    // True: the cards set no sheet of their own and take their looks from the window holding
    // them, whose sheet carries SettingCard::windowStyleSheet. A window with many cards is
    // styled once that way, instead of card by card whenever it is built or moved.
    bool sheetFromWindow = false;
};

// One line of a card: an icon tile, a title, an optional subtitle and a control at the right end.
// A combo box, line edit, spin box, slider, segmented picker or checkable button without text
// (a switch or pill) at the right end (also inside it) without an accessible name is named
// after the title, and the title label is the buddy of the trailing control, or of its first
// focusable child when the control takes no focus itself. GUI thread only.
class SettingRow : public QWidget
{
    Q_OBJECT
public:
    struct Spec {
        IconFactory::Kind icon = IconFactory::Settings;
        QString title;
        QString subtitle; // empty: no subtitle line
        QWidget* trailing = nullptr; // taken over as a child; may be null
        QString titleColor; // a colour literal; empty: the palette's ink
    };

    // How far right of the row the title starts (the icon and its gap): notes under rows start there.
    static constexpr int kTextIndent = 32 + 12;

    // Its labels take their looks from the sheet of the SettingCard holding the row (a title
    // colour of its own excepted).
    explicit SettingRow(const Spec& spec, QWidget* parent = nullptr);

    QLabel* iconLabel() const { return m_iconLabel; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* subtitleLabel() const { return m_subtitleLabel; } // null without a subtitle
    QWidget* trailing() const { return m_trailing; }

private:
    QLabel* m_iconLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_subtitleLabel = nullptr;
    QWidget* m_trailing = nullptr;
};

// A rounded card of the settings window and dialogs, with header rows ("caps") and setting rows.
// Its style sheet is set once from the palette of the moment it is built, unless its names say
// the window holding it carries the cards' looks. GUI thread only.
class SettingCard : public QFrame
{
    Q_OBJECT
public:
    SettingCard(QWidget* parent, const QString& objectName, const SettingCardNames& names = {});

    // The looks of every card named by `names` (and of its rows), from the current palette, for
    // the sheet of a window whose cards have `sheetFromWindow` set.
    static QString windowStyleSheet(const SettingCardNames& names);

    // Appends a header row (icon and title in `color`, the palette's muted when empty) and
    // returns its title label.
    QLabel* addCap(IconFactory::Kind icon, const QString& title, const QString& color = {});
    // Puts `widget` at the right end of the latest header row; nothing without one.
    void addCapTrailing(QWidget* widget);
    SettingRow* addRow(const SettingRow::Spec& spec);
    // The card's vertical layout, shared by rows and free-form content in the order of addition.
    QVBoxLayout* contentLayout() const { return m_layout; }

    const QList<SettingRow*>& rows() const { return m_rows; }
    QWidget* capRow() const { return m_capRow; }

private:
    SettingCardNames m_names;
    QVBoxLayout* m_layout = nullptr;
    QList<SettingRow*> m_rows;
    QWidget* m_capRow = nullptr;
};

// A new parentless box with `objectName` lining `widgets` up (margins 0, spacing 8); the caller
// places it, usually as a row's trailing widget. Null entries are skipped.
QWidget* makeSettingInlineBox(std::initializer_list<QWidget*> widgets, const QString& objectName);
// Makes `widget` transparent and borderless inside a card; nothing for null.
void markCardTransparent(QWidget* widget);

} // namespace orvanta
