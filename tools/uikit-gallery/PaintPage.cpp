#include "GalleryPages.h"

#include "ui/kit/PaintUtils.h"
#include "ui/kit/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace orvanta::gallery
{

namespace
{

using namespace PaintUtils;

constexpr QSize kScene(300, 200);

// A wide picture with a light band in the middle third, so crops and bands are easy to see.
const QPixmap& samplePicture()
{
    static const QPixmap picture = [] {
        QPixmap pm(400, 200);
        QPainter p(&pm);
        QLinearGradient gradient(0, 0, 400, 200);
        gradient.setColorAt(0, QColor(0x2F, 0x5D, 0x8C));
        gradient.setColorAt(1, QColor(0xD1, 0x7F, 0x00));
        p.fillRect(pm.rect(), gradient);
        p.fillRect(QRect(133, 0, 134, 200), QColor(255, 255, 255, 120));
        return pm;
    }();
    return picture;
}

// Every helper once, painted into a pixmap of the given ratio.
QPixmap paintScene(double dpr)
{
    const Palette& pal = UiStyle::palette();
    const auto c = [](const QString& token) { return UiStyle::color(token); };
    QPixmap pm = createHiDpiPixmap(kScene, dpr);
    QPainter p(&pm);
    fillAndStrokeRoundedRect(p, QRectF(QPointF(0, 0), kScene), c(pal.surface), QPen(c(pal.border), 1), 14);

    strokeRoundedRect(p, QRectF(16, 16, 120, 44), QPen(c(pal.ink), 1), 8);
    strokeRoundedRect(p, QRectF(150, 16, 60, 44), QPen(c(pal.muted), 0), 6);
    fillAndStrokeRoundedRect(p, QRectF(222, 16, 62, 44), c(pal.goldSoft), QPen(c(pal.goldDeep), 1.5), 10);

    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(roundedRectPath(QRectF(16, 74, 120, 50), { 24, 0, 12, 4 }), c(pal.ai));
    drawRoundedPixmap(
        p, QRectF(150, 74, 60, 50), samplePicture(), CornerRadii::uniform(8), Qt::KeepAspectRatio, c(pal.surface2));
    drawRoundedPixmap(p, QRectF(224, 74, 50, 50), samplePicture(), CornerRadii::uniform(25),
        Qt::KeepAspectRatioByExpanding, Qt::transparent);

    // A card picture rounded after painting.
    QPixmap card = createHiDpiPixmap(QSizeF(268, 50), dpr);
    {
        QPainter cp(&card);
        cp.fillRect(QRectF(0, 0, 268, 50), c(pal.rec));
        cp.fillRect(QRectF(0, 25, 268, 25), c(pal.swOn));
        applyRoundedMask(cp, QRectF(0, 0, 268, 50), { 16, 4, 16, 4 });
    }
    p.drawPixmap(QPointF(16, 138), card);
    return pm;
}

// The scene painted at `dpr`, or at the screen's ratio when `dpr` is 0.
class PaintSample : public QWidget
{
public:
    explicit PaintSample(double dpr)
        : m_dpr(dpr)
    {
        // A fixed ratio is shown pixel for pixel, so the device-pixel alignment at that ratio can
        // be seen: the widget is as many logical pixels as the scene has device pixels, divided
        // by the screen's ratio.
        const double shown = dpr > 0 ? dpr / devicePixelRatioF() : 1.0;
        setFixedSize(QSize(qRound(kScene.width() * shown), qRound(kScene.height() * shown)));
        UiStyle::onThemeChanged(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPixmap scene = paintScene(m_dpr > 0 ? m_dpr : devicePixelRatioF());
        scene.setDevicePixelRatio(devicePixelRatioF());
        QPainter(this).drawPixmap(0, 0, scene);
    }

private:
    double m_dpr;
};

} // namespace

QWidget* buildPaintPage()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(32);
    const struct {
        double dpr;
        const char* probe;
        const char* caption;
    } samples[] = { { 0, "probe-paint-screen", "屏幕的比例" }, { 1.5, "probe-paint-1.5", "比例 1.5（逐像素显示）" } };
    for (const auto& s : samples) {
        auto* column = new QVBoxLayout;
        auto* sample = new PaintSample(s.dpr);
        sample->setObjectName(QLatin1String(s.probe));
        column->addWidget(sample);
        column->addWidget(caption(QString::fromUtf8(s.caption)));
        column->addStretch();
        row->addLayout(column);
    }
    row->addStretch();
    return page;
}

} // namespace orvanta::gallery
