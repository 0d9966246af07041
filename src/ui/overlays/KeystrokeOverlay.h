#pragma once

#include "platform/x11/InputHooks.h"

#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QRect>
#include <QWidget>

class QTimer;

namespace orvanta {

// The key presses of a recording as a row of key caps over the captured area, each badge
// ("Ctrl", "Shift", "S") for 2.1 s, fading over its last 0.5 s; at most six, the oldest pushed
// out. Passive: transparent for input, never focused, an override-redirect window raised when
// shown (so a focused full-screen window cannot cover it). Visible exactly while it holds
// badges; one 33 ms timer runs only then. Without a compositing manager the window is masked
// to its caps, which stay opaque to the end of their life. GUI thread only.
class KeystrokeOverlay : public QWidget {
    Q_OBJECT
public:
    struct Badge {
        QString text;
        QElapsedTimer age;
    };

    explicit KeystrokeOverlay(QWidget* parent = nullptr);

    // Remembers the area (global logical pixels) and covers it when it is valid.
    void setCaptureRect(const QRect& rect);
    void begin();
    void end();

    // "Ctrl + Alt + Shift + Win + <label>" for the modifiers held.
    static QString composeText(const platform::KeyEventInfo& info);

    const QList<Badge>& badges() const { return m_badges; }
    // The caps of the badges in window coordinates, oldest first; the last one of each badge
    // is its key.
    QList<QRect> capRects() const;

public slots:
    void onKeyPressed(const orvanta::platform::KeyEventInfo& info);
    void onAnimTick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Cap {
        QRect rect;
        QString text;
        bool key = false;
        double opacity = 1.0;
    };
    QList<Cap> layoutCaps() const;
    void updateWindowMask();

    QRect m_captureRect;
    QList<Badge> m_badges;
    QTimer* m_animTimer = nullptr;
    QFont m_font;
};

} // namespace orvanta
