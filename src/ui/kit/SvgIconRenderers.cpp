#include "ui/kit/SvgIconRenderers.h"

#include "ui/kit/UiStyle.h"

#include <QCache>
#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QThread>

#include <memory>

namespace orvanta::icons
{

namespace
{

constexpr int kMaxKept = 256;

std::unique_ptr<QSvgRenderer> parse(const char* name, const QColor& color)
{
    QFile file(QStringLiteral(":/icons/lucide/%1.svg").arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name().toLatin1());
    auto renderer = std::make_unique<QSvgRenderer>(svg);
    return renderer->isValid() ? std::move(renderer) : nullptr;
}

// The GUI thread's renderers by file name and colour (without alpha).
class KeptRenderers : public QObject
{
public:
    KeptRenderers()
        : QObject(QCoreApplication::instance())
        , m_renderers(kMaxKept)
    {
        UiStyle::onThemeChanged(this, [this] { m_renderers.clear(); });
    }

    QSvgRenderer* renderer(const char* name, const QColor& color)
    {
        const QString key = QLatin1String(name) + QLatin1Char(' ') + color.name();
        if (QSvgRenderer* kept = m_renderers.object(key))
            return kept;
        std::unique_ptr<QSvgRenderer> parsed = parse(name, color);
        QSvgRenderer* renderer = parsed.get();
        if (renderer)
            m_renderers.insert(key, parsed.release());
        return renderer;
    }

    int size() const { return m_renderers.size(); }

private:
    QCache<QString, QSvgRenderer> m_renderers;
};

// Null off the GUI thread, and before the application object exists.
KeptRenderers* keptRenderers()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    static QPointer<KeptRenderers> kept;
    if (!kept)
        kept = new KeptRenderers;
    return kept;
}

} // namespace

void renderSvgIcon(QPainter& painter, const char* name, const QColor& color, const QRectF& rect)
{
    std::unique_ptr<QSvgRenderer> own;
    QSvgRenderer* renderer = nullptr;
    if (KeptRenderers* kept = keptRenderers()) {
        renderer = kept->renderer(name, color);
    } else {
        own = parse(name, color);
        renderer = own.get();
    }
    if (!renderer)
        return;
    painter.setOpacity(painter.opacity() * color.alphaF());
    renderer->render(&painter, rect);
}

int keptSvgRenderers()
{
    KeptRenderers* kept = keptRenderers();
    return kept ? kept->size() : 0;
}

} // namespace orvanta::icons
