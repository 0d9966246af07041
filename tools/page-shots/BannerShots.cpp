// The AI start banner's states for page-shots.
#include "PageShots.h"

#include "ui/main/home/AiStartBanner.h"

namespace orvanta::pageshots::bannershots {
namespace {

    QWidget* banner(const QString& client)
    {
        auto* b = new AiStartBanner;
        b->showFor(client);
        b->hide(); // the harness shows it as a window
        b->resize(720, b->sizeHint().height());
        return b;
    }

    const bool registered = PageShots::add(QStringLiteral("banner"), QStringLiteral("client"),
                                [](const QString&) { return banner(QStringLiteral("Codex")); })
        && PageShots::add(QStringLiteral("banner"), QStringLiteral("anonymous"), [](const QString&) { return banner(QString()); });

} // namespace
} // namespace orvanta::pageshots::bannershots
