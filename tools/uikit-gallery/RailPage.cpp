/*
 * Builds a page with five icon rails side by side, each fixed in one state and captioned below. A
 * sample table drives the loop: it sets the view and the recording state, then tags the rail and
 * its buttons with probe names. The hover sample also gets a synthetic enter event.
 */
#include "GalleryPages.h"

#include "ui/kit/IconRail.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace orvanta::gallery
{

QWidget* buildRailPage()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(40);
    const struct {
        const char* probe;
        const char* text;
        bool recording;
        bool paused;
        IconRail::View view;
    } samples[] = {
        { "off", "未录制", false, false, IconRail::Home },
        { "on", "录制中", true, false, IconRail::Home },
        { "paused", "已暂停", true, true, IconRail::Home },
        { "library", "作品库选中 · 录制中", true, false, IconRail::Library },
        { "hover", "悬停在作品库上", false, false, IconRail::Home },
    };
    for (const auto& s : samples) {
        auto* column = new QVBoxLayout;
        // Made without a parent; adding the column to the page's row layout further down gives the
        // rail to the page.
        auto* rail = new IconRail;
        rail->setFixedHeight(380);
        rail->setCurrentView(s.view);
        rail->setRecordingIndicator(s.recording, s.paused);
        rail->setProperty("galleryProbe", QStringLiteral("probe-rail-%1").arg(QLatin1String(s.probe)));
        for (const char* item : { "Home", "Library", "Settings" }) {
            // A button that is not found is skipped and simply has no probe. For the sample "on",
            // the Library button becomes "probe-rail-on-library".
            if (auto* button = rail->findChild<NavButton*>(QStringLiteral("railItem%1").arg(QLatin1String(item))))
                button->setProperty("galleryProbe",
                    QStringLiteral("probe-rail-%1-%2")
                        .arg(QLatin1String(s.probe), QString::fromLatin1(item).toLower()));
        }
        if (qstrcmp(s.probe, "hover") == 0) {
            // The look under the pointer, without a pointer: the button is told it was entered.
            if (auto* library = rail->findChild<NavButton*>(QStringLiteral("railItemLibrary"))) {
                // sendEvent delivers before it returns, so the event can live on the stack.
                QEnterEvent enter(QPointF(28, 26), QPointF(28, 26), QPointF(28, 26));
                QCoreApplication::sendEvent(library, &enter);
            }
        }
        column->addWidget(rail, 0, Qt::AlignHCenter);
        column->addWidget(caption(QString::fromUtf8(s.text)), 0, Qt::AlignHCenter);
        column->addStretch();
        row->addLayout(column);
    }
    row->addStretch();
    return page;
}

} // namespace orvanta::gallery
