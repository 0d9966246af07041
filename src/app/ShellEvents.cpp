/*
 * Turns the window's review-note signal into a bus event; with the bus as connection context, its
 * destruction disconnects the lambda that holds the raw bus pointer.
 */
#include "app/ShellEvents.h"

#include "mcp/server/McpEventBus.h"
#include "ui/main/MainWindow.h"

#include <QJsonObject>

namespace orvanta {

void publishShellEvents(MainWindow* window, mcp::McpEventBus* bus)
{
    if (!window || !bus)
        return;
    QObject::connect(window, &MainWindow::reviewNotesUpdated, bus, [bus](int workId, const QString& tutorialId) {
        bus->publish(QStringLiteral("review_notes_updated"),
                     QJsonObject { { QStringLiteral("work_id"), workId }, { QStringLiteral("tutorial_id"), tutorialId } });
    });
}

} // namespace orvanta
