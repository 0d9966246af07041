#pragma once

#include "ui/kit/IconFactory.h"

#include <QList>
#include <QPushButton>
#include <QWidget>

#include <utility>

class QLabel;

namespace orvanta
{

// One button of the navigation rail: icon over label, painted from the current palette at every
// paint (checked, hovered or plain), with an optional recording dot. GUI thread only.
class NavButton : public QPushButton
{
    Q_OBJECT
public:
    NavButton(int iconKind, const QString& label, QWidget* parent = nullptr);

    // Shows the dot (`on`) in the paused or recording colour; repaints only on a change.
    void setIndicator(bool on, bool paused);
    bool indicatorOn() const { return m_indicatorOn; }
    bool indicatorPaused() const { return m_indicatorPaused; }

    QSize sizeHint() const override;

    // In a `clicked` handler: whether this click checked the button (else it was checked
    // already); clears the answer for the next click.
    bool takeCheckedByClick() { return std::exchange(m_checkedByClick, false); }

protected:
    void nextCheckState() override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    IconFactory::Kind m_iconKind;
    bool m_hovered = false;
    bool m_indicatorOn = false;
    bool m_indicatorPaused = false;
    bool m_checkedByClick = false;
};

// The narrow bar at the left edge of the main window: the logo, Home and Library below it and
// Settings at the bottom. The owner switches pages on viewSelected and reports page changes made
// elsewhere with setCurrentView. The buttons form an exclusive group and select on their checked
// state, so a click and a screen reader's toggle agree. Repaints itself on every theme change.
// GUI thread only.
class IconRail : public QWidget
{
    Q_OBJECT
public:
    enum View { Home = 0, Library = 1, Settings = 2 };
    Q_ENUM(View)

    struct Item {
        NavButton* button;
        View view;
    };

    explicit IconRail(QWidget* parent = nullptr);

    View currentView() const { return m_currentView; }
    // Checks the view's button; emits nothing.
    void setCurrentView(View view);
    // The dot on the Home button: hidden when not recording, in the paused colour when paused.
    void setRecordingIndicator(bool recording, bool paused);
    void applyTheme();
    void syncChecked();

signals:
    // When a button becomes checked (click or toggle), once the rail has checked it; again on a
    // click on the checked button.
    void viewSelected(orvanta::IconRail::View view);

private:
    QLabel* m_logo = nullptr;
    QList<Item> m_items;
    View m_currentView = Home;
};

} // namespace orvanta
