/*
 * Maps each update phase to texts, colours, a glyph and animations, and paints the result by hand.
 * Service signals, hover changes and theme changes meet in applyPhase, which compares a key of
 * what shows, then sets the labels and passes motion, emphasis and fill to their setters. These
 * start or stop animations whose handlers turn or shift the glyph, or write m_breath, m_fillValue
 * and m_shine for paintEvent. Whatever else applyPhase is made to show has to enter the key too,
 * or a change of it alone goes unseen.
 */
#include "update/ui/UpdateBadge.h"

#include "ui/kit/UiStyle.h"
#include "update/ui/UpdateBadgeIcon.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace orvanta
{

namespace
{

// `color` is a copy, so a member such as m_tone can be passed and keeps its own alpha. `alpha`
// runs from 0 to 255: 31 is about 12 percent.
QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

QVariantAnimation* endless(QObject* parent, double from, double to, int ms, QEasingCurve::Type curve)
{
    // Returned stopped and unconnected, and owned by `parent`. With a loop count of -1 it runs
    // until stop() is called, so whoever starts it must stop it when the effect ends; otherwise it
    // goes on asking for repaints.
    auto* animation = new QVariantAnimation(parent);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    animation->setLoopCount(-1);
    return animation;
}

// Runs `animation` back and forth: each loop ends by turning it round.
void reverseEachLoop(QVariantAnimation* animation)
{
    // The animation is its own context object, so setMotion can remove this handler with
    // disconnect(m_motionAnimation). A second handler on the same animation would undo the flip of
    // the first.
    QObject::connect(animation, &QAbstractAnimation::currentLoopChanged, animation, [animation] {
        animation->setDirection(animation->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                      : QAbstractAnimation::Forward);
    });
}

} // namespace

UpdateBadge::UpdateBadge(std::function<void()> onClick, QWidget* parent, UpdateService* service)
    : QFrame(parent)
    , m_onClick(std::move(onClick))
    , m_service(service ? service : UpdateService::instance())
{
    // The sheet below selects by this name, so the two change together. The selector also keeps
    // the rule from reaching the child labels.
    setObjectName(QStringLiteral("titleUpdateBadge"));
    setFixedHeight(28);
    setMaximumWidth(kMaxWidth);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QFrame#titleUpdateBadge { background:transparent; border:none; }"));

    m_statusIcon = new UpdateBadgeIcon(13, this);
    m_statusIcon->setObjectName(QStringLiteral("titleUpdateBadgeGlyph"));
    m_arrowIcon = new UpdateBadgeIcon(12, this);
    m_arrowIcon->hide();
    m_currentLabel = new QLabel(this);
    m_currentLabel->setObjectName(QStringLiteral("titleUpdateBadgeCur"));
    m_newLabel = new QLabel(this);
    m_newLabel->setObjectName(QStringLiteral("titleUpdateBadgeNew"));
    m_newLabel->hide();
    m_percentLabel = new QLabel(this);
    m_percentLabel->setObjectName(QStringLiteral("titleUpdateBadgePct"));
    m_percentLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_percentLabel->hide();
    // By default a label guesses whether its string is rich text; as plain text, markup characters
    // in a version show as written.
    for (QLabel* label : { m_currentLabel, m_newLabel, m_percentLabel })
        label->setTextFormat(Qt::PlainText);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 12, 0);
    layout->setSpacing(4);
    layout->addWidget(m_currentLabel);
    layout->addWidget(m_arrowIcon);
    layout->addWidget(m_statusIcon);
    layout->addWidget(m_newLabel);
    layout->addWidget(m_percentLabel);

    // One animation serves both Spin and Bob; setMotion gives it new values and handlers at each
    // change.
    m_motionAnimation = new QVariantAnimation(this);
    m_motionAnimation->setLoopCount(-1);

    connect(m_service, &UpdateService::phaseChanged, this, &UpdateBadge::applyPhase);
    // The product is formed in 64 bits before the cast: 512 of 2048 bytes give 51200 / 2048 = 25.
    // Statistics that arrive outside Downloading are dropped, since applying them would put a
    // paused badge back into the downloading look.
    connect(m_service, &UpdateService::downloadStats, this, [this](qint64 received, qint64 total) {
        if (total > 0 && m_lastPhase == UpdateService::Downloading)
            applyPhase(UpdateService::Downloading, int(received * 100 / total));
    });
    // The message is stored, not shown directly: applyPhase uses it as the tooltip in Idle only,
    // so during another phase it waits there until Idle is applied.
    connect(m_service, &UpdateService::noUpdate, this, [this](const QString& version) {
        m_message = tr("已是最新版本 v%1，点击再次检查").arg(version);
        applyPhase(m_lastPhase, -1);
    });
    // The order matters: without an update location the reason stands alone, with no invitation to
    // retry. A refused manifest is told apart from a check that failed otherwise.
    connect(m_service, &UpdateService::checkFailed, this, [this](const QString& reason) {
        if (!m_service->hasUpdateLocation())
            m_message = reason;
        else if (m_service->manifestRefused())
            m_message = tr("更新服务器给出的更新清单有误，已拒绝（%1），点击重试").arg(reason);
        else
            m_message = tr("检查更新失败：%1，点击重试").arg(reason);
        applyPhase(m_lastPhase, -1);
    });
    UiStyle::onThemeChanged(this, [this] { reapply(); });

    // The badge may be built in the middle of a download, so it starts from the service's present
    // state instead of waiting for a signal. An unknown total gives -1, which leaves the
    // percentage unset.
    const qint64 total = m_service->downloadTotal();
    applyPhase(m_service->phase(), total < 1 ? -1 : int(m_service->downloadReceived() * 100 / total));
}

int UpdateBadge::statusGlyph() const
{
    return m_statusIcon->kind();
}

QColor UpdateBadge::statusGlyphColor() const
{
    return m_statusIcon->color();
}

void UpdateBadge::reapply()
{
    // Colours are not part of the key, so after a theme change it would still match and applyPhase
    // would return early. A built key contains separators, so the empty one cannot equal it.
    m_shownKey.clear();
    applyPhase(m_lastPhase, -1);
}

void UpdateBadge::applyPhase(UpdateService::Phase phase, int pct)
{
    // Phase and percentage are remembered before the key is compared, so lastPhase() and lastPct()
    // are current even when the rebuild is skipped.
    m_lastPhase = phase;
    if (pct >= 0)
        m_lastPct = pct;
    const QString current = UpdateService::currentVersion();
    const QString version = UpdateService::displayVersion(m_service->availableVersion());
    // A download reports progress many times a second; only a change of what shows is work.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                            .arg(int(phase))
                            .arg(m_lastPct)
                            .arg(version, m_message, m_hovered ? QStringLiteral("h") : QString(), current);
    // At 42 percent, further reports of 42 build the same key and end here. The four strings went
    // in through a single arg() call, so a "%6" inside a message is not taken for a place marker.
    if (key == m_shownKey)
        return;
    m_shownKey = key;
    ++m_applyCount;

    // These defaults describe an offered version that can be clicked; each case below changes only
    // what differs.
    const Palette& p = UiStyle::palette();
    bool clickable = true;
    bool showNew = true;
    QString newText = QStringLiteral("v%1").arg(version);
    QString percentText;
    QString tip;
    QString toneToken = p.success;
    int glyph = UpdateBadgeIcon::DownloadGlyph;
    Motion motion = Motion::None;
    Emphasis emphasis = Emphasis::Normal;
    switch (phase) {
    case UpdateService::Idle:
        showNew = false;
        tip = m_message.isEmpty() ? tr("当前版本 v%1，点击检查更新").arg(current) : m_message;
        toneToken = p.muted;
        glyph = UpdateBadgeIcon::Refresh;
        emphasis = Emphasis::Quiet;
        break;
    case UpdateService::Checking:
        clickable = false;
        showNew = false;
        tip = tr("正在检查更新…");
        toneToken = p.muted;
        glyph = UpdateBadgeIcon::Refresh;
        motion = Motion::Spin;
        emphasis = Emphasis::Quiet;
        break;
    case UpdateService::Available:
        if (version.isEmpty())
            newText = tr("新版本");
        tip = tr("发现新版本 v%1，点击查看更新内容").arg(version);
        break;
    case UpdateService::Downloading:
        // A percentage below 0 means none has been reported yet, so an ellipsis holds its place.
        percentText = m_lastPct < 0 ? QStringLiteral("…") : QStringLiteral("%1%").arg(m_lastPct);
        tip = tr("正在下载新版本 v%1，点击查看进度").arg(version);
        motion = Motion::Bob;
        break;
    case UpdateService::Paused:
        percentText = m_lastPct < 0 ? tr("已暂停") : tr("已暂停 %1%").arg(m_lastPct);
        tip = tr("新版本 v%1 下载已暂停，点击继续").arg(version);
        break;
    case UpdateService::Ready:
        // Without self-update nothing restarts into the new version: the About card says what to do.
        newText = m_service->isEnabled() ? tr("v%1 · 重启").arg(version) : tr("v%1").arg(version);
        tip = m_service->isEnabled() ? tr("新版本 v%1 已下载，点击查看更新内容并重启").arg(version)
                                     : tr("新版本 v%1 已下载，点击查看如何更新").arg(version);
        toneToken = p.info;
        glyph = UpdateBadgeIcon::Ready;
        emphasis = Emphasis::Breathing;
        break;
    case UpdateService::Installing:
        clickable = false;
        newText = tr("重启中…");
        tip = tr("正在启动安装程序…");
        toneToken = p.info;
        glyph = UpdateBadgeIcon::Refresh;
        motion = Motion::Spin;
        break;
    }
    m_clickable = clickable;
    m_tone = UiStyle::color(toneToken);
    // Quiet means that no newer version is on display. paintEvent then uses the theme's surface
    // and line colours instead of the tone.
    m_quiet = phase == UpdateService::Idle || phase == UpdateService::Checking;

    const QString currentText = QStringLiteral("v%1").arg(current);
    m_currentLabel->setText(currentText);
    m_arrowIcon->setVisible(showNew);
    m_newLabel->setVisible(showNew);
    m_percentLabel->setText(percentText);
    // The label reserves the width of "100%", so the badge does not jump when 9% becomes 10%.
    m_percentLabel->setMinimumWidth(QFontMetrics(m_percentLabel->font()).horizontalAdvance(QStringLiteral("100%")));
    m_percentLabel->setVisible(!percentText.isEmpty());
    // A long offered version is cut in the middle so that the badge keeps its width in the title
    // bar; the tooltip names it whole.
    QFont labelFont = m_newLabel->font();
    // The sheet with this size is applied further down, so on the first run the label's font does
    // not have it yet. Measuring with another size would cut the text at the wrong place.
    labelFont.setPixelSize(12); // the labels' sheet
    const QFontMetrics metrics(labelFont);
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    // Adds up the width of everything but the new version. With a current version 40 pixels wide:
    // 10 + 12 + 40 + 4 + 13 = 79, and 4 + 12 + 4 for the arrow and its gaps make 99. The new
    // version then gets 280 - 99 - 4 = 177 pixels. Margins, spacing and icon widths are read from
    // the widgets, but a new child in the row must be added here by hand.
    int others = margins.left() + margins.right() + metrics.horizontalAdvance(currentText) + spacing + m_statusIcon->width();
    if (showNew)
        others += spacing + m_arrowIcon->width() + spacing;
    if (!percentText.isEmpty())
        others += spacing + qMax(metrics.horizontalAdvance(percentText), metrics.horizontalAdvance(QStringLiteral("100%")));
    m_newLabel->setText(showNew ? metrics.elidedText(newText, Qt::ElideMiddle, qMax(0, kMaxWidth - others - 4)) : QString());
    setToolTip(tip);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);

    setMotion(motion);
    setEmphasis(emphasis);

    const double fraction = m_lastPct < 0 ? 0.0 : m_lastPct / 100.0;
    if (phase == UpdateService::Downloading) {
        setProgressFill(Fill::Progress, fraction);
    } else if (phase == UpdateService::Paused) {
        setProgressFill(Fill::Paused, fraction);
    } else {
        // The value goes back to 0 so that the next download starts at its own first fraction
        // instead of sliding there from the old one.
        m_fill = Fill::None;
        if (m_fillAnimation)
            m_fillAnimation->stop();
        m_fillValue = 0;
        syncShine();
    }

    // Hovering turns the contents to the ink colour only while the badge is quiet; with an offered
    // version they keep the phase's tone and the background and outline react instead.
    const QColor content = m_quiet && m_hovered ? UiStyle::color(p.ink) : m_tone;
    m_statusIcon->setGlyph(glyph, content);
    m_arrowIcon->setGlyph(UpdateBadgeIcon::Arrow, UiStyle::color(p.muted));
    const QString sheet = QStringLiteral("QLabel { color:%1; background:transparent; font-size:12px; }");
    m_currentLabel->setStyleSheet(sheet.arg(m_quiet && m_hovered ? p.ink : p.muted));
    const QString contentHex = content.name(QColor::HexRgb);
    m_newLabel->setStyleSheet(sheet.arg(contentHex));
    m_percentLabel->setStyleSheet(sheet.arg(contentHex));
    update();
}

void UpdateBadge::setMotion(Motion motion)
{
    // Applying the same motion again, as each new percentage does, must not restart the animation,
    // or the glyph would jump back to its start.
    if (motion == m_motion)
        return;
    m_motion = motion;
    m_motionAnimation->stop();
    // Both groups of handlers have to go: those bound to the badge move the glyph, the one bound
    // to the animation itself comes from reverseEachLoop. Left connected, the latter would turn a
    // following Spin round, and the old Bob handler would shift the spinning glyph.
    m_motionAnimation->disconnect(this);
    m_motionAnimation->disconnect(m_motionAnimation);
    m_statusIcon->setAngle(0);
    m_statusIcon->setOffsetY(0);
    // Bob may have been stopped while running backward.
    m_motionAnimation->setDirection(QAbstractAnimation::Forward);
    if (motion == Motion::Spin) {
        // 0 and 360 degrees look the same, and the linear curve keeps the speed even, so the step
        // from one loop to the next does not show.
        m_motionAnimation->setStartValue(0.0);
        m_motionAnimation->setEndValue(360.0);
        m_motionAnimation->setDuration(900);
        m_motionAnimation->setEasingCurve(QEasingCurve::Linear);
        connect(m_motionAnimation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { m_statusIcon->setAngle(value.toDouble()); });
        m_motionAnimation->start();
    } else if (motion == Motion::Bob) {
        m_motionAnimation->setStartValue(-1.0);
        m_motionAnimation->setEndValue(2.0);
        m_motionAnimation->setDuration(550);
        m_motionAnimation->setEasingCurve(QEasingCurve::InOutSine);
        reverseEachLoop(m_motionAnimation);
        connect(m_motionAnimation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { m_statusIcon->setOffsetY(value.toDouble()); });
        m_motionAnimation->start();
    }
}

void UpdateBadge::setEmphasis(Emphasis emphasis)
{
    if (emphasis == m_emphasis)
        return;
    m_emphasis = emphasis;
    syncBreathing();
}

void UpdateBadge::syncBreathing()
{
    // The animation is created on first use and kept for later. On leaving the emphasis, m_breath
    // returns to 0 so that no half-way value is left for the next time.
    if (m_emphasis == Emphasis::Breathing) {
        if (!m_breathAnimation) {
            m_breathAnimation = endless(this, 0.0, 1.0, 1200, QEasingCurve::InOutSine);
            reverseEachLoop(m_breathAnimation);
            connect(m_breathAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                m_breath = value.toDouble();
                update();
            });
        }
        if (m_breathAnimation->state() != QAbstractAnimation::Running)
            m_breathAnimation->start();
        return;
    }
    if (m_breathAnimation)
        m_breathAnimation->stop();
    m_breath = 0;
}

void UpdateBadge::syncShine()
{
    // The shine belongs to a running download only, so this is called after each change of m_fill.
    // An animation that already runs is left alone, which keeps the band from jumping back at
    // every new percentage.
    if (m_fill == Fill::Progress) {
        if (!m_shineAnimation) {
            m_shineAnimation = endless(this, 0.0, 1.0, 1800, QEasingCurve::InOutQuad);
            connect(m_shineAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                m_shine = value.toDouble();
                update();
            });
        }
        if (m_shineAnimation->state() != QAbstractAnimation::Running)
            m_shineAnimation->start();
        return;
    }
    if (m_shineAnimation)
        m_shineAnimation->stop();
}

void UpdateBadge::setProgressFill(Fill kind, double fraction)
{
    // Written as a negation so that NaN becomes 0 as well as negative values.
    if (!(fraction > 0))
        fraction = 0;
    fraction = qMin(fraction, 1.0);
    const Fill previous = m_fill;
    m_fill = kind;
    if (kind == Fill::None) {
        if (m_fillAnimation)
            m_fillAnimation->stop();
        m_fillValue = 0;
    } else if (kind != previous && m_fillValue <= 0) {
        // A bar that was empty shows its first value at once: a badge built at 40 percent starts
        // at 0.4 and does not grow from 0.
        m_fillValue = fraction;
    } else {
        // While the bar is moving, the new fraction is compared with where it is heading, not with
        // where it stands, so hovering or a repeated percentage does not restart the slide. The
        // 1.0 is added because qFuzzyCompare is of no use when one side is 0.
        const bool running = m_fillAnimation && m_fillAnimation->state() == QAbstractAnimation::Running;
        const double target = running ? m_fillAnimation->endValue().toDouble() : m_fillValue;
        if (!qFuzzyCompare(1.0 + fraction, 1.0 + target)) {
            if (!m_fillAnimation) {
                m_fillAnimation = new QVariantAnimation(this);
                m_fillAnimation->setDuration(600);
                m_fillAnimation->setEasingCurve(QEasingCurve::OutCubic);
                connect(m_fillAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                    m_fillValue = value.toDouble();
                    update();
                });
            }
            // Starts from the value now on screen: if 0.42 arrives while the bar passes 0.405 on
            // its way to 0.41, it goes on from 0.405 without a step.
            m_fillAnimation->stop();
            m_fillAnimation->setStartValue(m_fillValue);
            m_fillAnimation->setEndValue(fraction);
            m_fillAnimation->start();
        }
    }
    syncShine();
}

void UpdateBadge::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, and clicks during Checking or Installing, go to the base class, which by
    // default leaves them to the parent widget.
    if (event->button() != Qt::LeftButton || !m_clickable) {
        QFrame::mousePressEvent(event);
        return;
    }
    if (m_lastPhase == UpdateService::Idle) {
        // Cleared before the call, so that a result the service reports during the check is not
        // wiped afterwards.
        m_message.clear();
        m_service->checkManually();
    } else if (m_onClick) {
        m_onClick();
    }
    event->accept();
}

void UpdateBadge::enterEvent(QEnterEvent* event)
{
    // The hover flag is part of the key, so this call rebuilds the colours; the percentage stays
    // as it is.
    m_hovered = true;
    applyPhase(m_lastPhase, -1);
    QFrame::enterEvent(event);
}

void UpdateBadge::leaveEvent(QEvent* event)
{
    m_hovered = false;
    applyPhase(m_lastPhase, -1);
    QFrame::leaveEvent(event);
}

void UpdateBadge::paintEvent(QPaintEvent*)
{
    const Palette& p = UiStyle::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp. At a
    // height of 28 the rect is 27 high, so a radius of 14 makes the ends fully round.
    const QRectF rect(0.5, 0.5, width() - 1.0, height() - 1.0);
    const double radius = 14;

    QColor background = m_quiet ? UiStyle::color(p.surface) : (m_hovered ? withAlpha(m_tone, 31) : QColor(Qt::transparent));
    if (m_emphasis == Emphasis::Breathing) {
        // The tone over the background, source over.
        const QColor top = withAlpha(m_tone, int(26 * m_breath) + 10);
        const double ta = top.alphaF();
        const double ba = background.alphaF();
        // The tone's alpha moves between 10 and 36. Hovered at full breath, 36 over 31 gives 0.141
        // + 0.122 * 0.859 = 0.246. The mix divides by this sum because QColor holds colours that
        // are not multiplied by alpha.
        const double alpha = ta + ba * (1 - ta);
        if (alpha <= 0) {
            background = Qt::transparent;
        } else {
            const auto mix = [&](double t, double b) { return (t * ta + b * ba * (1 - ta)) / alpha; };
            background = QColor::fromRgbF(float(mix(top.redF(), background.redF())), float(mix(top.greenF(), background.greenF())),
                                          float(mix(top.blueF(), background.blueF())), float(alpha));
        }
    }
    if (background.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(rect, radius, radius);
    }
    if (m_fill != Fill::None)
        paintFill(painter, rect);

    QColor outline;
    if (m_quiet) {
        outline = UiStyle::color(m_hovered ? p.goldEdge : p.line);
    } else {
        int alpha = m_emphasis == Emphasis::Quiet ? 140 : 204;
        if (m_emphasis == Emphasis::Breathing)
            alpha = qMin(255, 204 + int(51 * m_breath));
        outline = withAlpha(m_tone, m_hovered ? 255 : alpha);
    }
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, radius, radius);
}

void UpdateBadge::paintFill(QPainter& painter, const QRectF& rect)
{
    const bool dark = UiStyle::mode() == ThemeMode::Dark;
    // paintEvent draws the outline after this, so the clip and pen set here must be undone by
    // restore().
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(rect, 14, 14);
    painter.setClipPath(clip);
    painter.setPen(Qt::NoPen);
    painter.fillRect(rect, withAlpha(m_tone, 13));
    // The painted width follows the animated value, not the last percentage. Half a pixel or less
    // is left out.
    const double w = m_fillValue * rect.width();
    if (w > 0.5) {
        const QRectF filled(rect.left(), rect.top(), w, rect.height());
        if (m_fill == Fill::Paused) {
            painter.fillRect(filled, withAlpha(UiStyle::color(UiStyle::palette().muted), dark ? 56 : 40));
        } else {
            QLinearGradient gradient(filled.topLeft(), filled.topRight());
            gradient.setColorAt(0, withAlpha(m_tone, dark ? 31 : 20));
            gradient.setColorAt(1, withAlpha(m_tone, dark ? 87 : 56));
            painter.fillRect(filled, gradient);
            // Narrows the pill-shaped clip to the filled part, so the shine does not run over the
            // empty rest.
            painter.setClipRect(filled, Qt::IntersectClip);
            const double band = 0.4 * w;
            // For a fill 100 wide the band is 40 wide, and its left edge runs from 60 * -0.6 = -36
            // to 60 * 1.6 = 96. It thus enters and leaves almost wholly outside the fill, where
            // the clip hides it.
            const double x = (w - band) * (2.2 * m_shine - 0.6) + filled.left();
            const double middle = filled.center().y();
            // Start and end of the gradient differ in height by 2 * t, which makes the stripe
            // lean.
            const double t = band * 0.5 * 0.1763;
            QLinearGradient shine(QPointF(x, middle - t), QPointF(x + band, middle + t));
            shine.setColorAt(0, QColor(255, 255, 255, 0));
            shine.setColorAt(0.5, QColor(255, 255, 255, dark ? 46 : 140));
            shine.setColorAt(1, QColor(255, 255, 255, 0));
            painter.fillRect(QRectF(x, filled.top() - 2, band, filled.height() + 4), shine);
        }
    }
    painter.restore();
}

} // namespace orvanta
