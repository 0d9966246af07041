#pragma once

#include "update/UpdateService.h"

#include <QColor>
#include <QFrame>

#include <functional>

class QLabel;
class QVariantAnimation;

namespace orvanta
{

class UpdateBadgeIcon;

// The pill in the main window's title bar that shows the update state: the running version and,
// once a newer one is known, the new version, an animated status glyph, the download percentage
// as a growing fill and a breathing emphasis while a verified package waits. A click in Idle
// checks for updates; in the other clickable phases it runs `onClick`. It follows the service's
// signals and keeps no update state of its own. GUI thread only.
class UpdateBadge : public QFrame
{
    Q_OBJECT
public:
    enum class Motion { None = 0, Spin = 1, Bob = 2 };
    enum class Emphasis { Quiet = 0, Normal = 1, Breathing = 2 };
    enum class Fill { None = 0, Progress = 1, Paused = 2 };
    // The widest the badge gets: a long version is elided to fit.
    static constexpr int kMaxWidth = 280;

    // `service` null: the process-wide UpdateService::instance().
    UpdateBadge(std::function<void()> onClick, QWidget* parent, UpdateService* service = nullptr);

    // Applies the look of `phase`; a `pct` of 0 or more replaces the remembered percentage, -1
    // keeps it. Does nothing when nothing shown would change.
    void applyPhase(UpdateService::Phase phase, int pct);

    UpdateService::Phase lastPhase() const { return m_lastPhase; }
    int lastPct() const { return m_lastPct; }
    QColor tone() const { return m_tone; }
    // The status glyph's kind and colour (UpdateBadgeIcon::Kind).
    int statusGlyph() const;
    QColor statusGlyphColor() const;
    Motion motion() const { return m_motion; }
    Emphasis emphasis() const { return m_emphasis; }
    Fill fill() const { return m_fill; }
    double fillValue() const { return m_fillValue; }
    double breath() const { return m_breath; }
    // How many times applyPhase rebuilt texts and sheets (progress reports that change nothing
    // shown are skipped).
    int applyCount() const { return m_applyCount; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void reapply();
    void setMotion(Motion motion);
    void setEmphasis(Emphasis emphasis);
    void syncBreathing();
    void syncShine();
    void setProgressFill(Fill kind, double fraction);
    void paintFill(QPainter& painter, const QRectF& rect);

    std::function<void()> m_onClick;
    UpdateService* m_service = nullptr;
    UpdateBadgeIcon* m_statusIcon = nullptr;
    UpdateBadgeIcon* m_arrowIcon = nullptr;
    QLabel* m_currentLabel = nullptr;
    QLabel* m_newLabel = nullptr;
    QLabel* m_percentLabel = nullptr;
    QVariantAnimation* m_motionAnimation = nullptr;
    QVariantAnimation* m_breathAnimation = nullptr;
    QVariantAnimation* m_fillAnimation = nullptr;
    QVariantAnimation* m_shineAnimation = nullptr;
    QString m_message;
    UpdateService::Phase m_lastPhase = UpdateService::Idle;
    int m_lastPct = -1;
    bool m_clickable = true;
    bool m_quiet = true;
    bool m_hovered = false;
    QColor m_tone;
    Motion m_motion = Motion::None;
    Emphasis m_emphasis = Emphasis::Quiet;
    double m_breath = 0;
    Fill m_fill = Fill::None;
    double m_fillValue = 0;
    double m_shine = 0;
    // What the last applyPhase showed; an equal key skips the work.
    QString m_shownKey;
    int m_applyCount = 0;
};

} // namespace orvanta
