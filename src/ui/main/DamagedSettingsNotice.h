#pragma once

#include "core/ConfigManager.h"

#include <QList>
#include <QObject>

#include <functional>

namespace orvanta {

// The home page's notice about damaged settings files: config.ini (asked of its store) and the
// others set here, each named with what is wrong with it, in one notice for all; the files are
// left as they are and nothing set in this run is kept. GUI thread only.
class DamagedSettingsNotice : public QObject {
    Q_OBJECT
public:
    // Shows a notice with one action (the home page's toast).
    using Toast = std::function<void(const QString& text, const QString& actionText, std::function<void()> action)>;
    DamagedSettingsNotice(Toast toast, QObject* parent);

    // Settings files besides config.ini found damaged and kept as they are this run (the update's
    // own): told again, with config.ini, when they differ from those set before.
    void setFiles(const QList<SettingsFileDamage>& files);
    // Tells every damaged file, once; nothing when none is.
    void tell();

private:
    Toast toast;
    QList<SettingsFileDamage> files; // besides config.ini
};

} // namespace orvanta
