#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace orvanta {

// One card of the home page's recent works.
struct RecentWork {
    int id = 0;
    QString title;
    qint64 durationMs = 0;
    QString thumbnailPath;
    QDateTime createdAt; // local time
    bool isNew = false;
};

namespace home {

    // What the home page shows: its own controls, the user's recording, or the AI live scene.
    enum class Face { Home = 0, Recording = 1, AiLive = 2 };

    struct AiRowInputs {
        QStringList clients;
        bool emergencyLatched = false;
        bool aiSceneAway = false; // a live run is active but the user left its scene
        QString aiClientName;
        int currentStep = 0; // 1-based; 0 when none
        int totalSteps = 0;
        QString busyClientName; // told to wait because the user records
    };

    // What the AI row says and offers; action: 0 example prompts, 1 connect a client,
    // 2 back to the AI live scene, 3 resume after the emergency stop.
    struct AiRow {
        enum Action { ShowPrompts = 0, ConnectClient = 1, BackToLive = 2, ResumeEmergency = 3 };
        QString title;
        QString detail;
        QString actionText;
        int action = ShowPrompts;
        bool connected = false;
        bool alert = false;
    };

    // "00:00" below one millisecond, "mm:ss" below an hour, else "h:mm:ss".
    QString clockText(qint64 ms);

    // What a running recording has written, in MiB with one decimal ("0.2 MB", "10.0 MB"), the
    // figure the status strip shows.
    QString writtenText(qint64 bytes);

    AiRow aiRowFor(const AiRowInputs& inputs);

} // namespace home
} // namespace orvanta

Q_DECLARE_METATYPE(orvanta::home::Face)
Q_DECLARE_METATYPE(orvanta::home::AiRowInputs)
