#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace orvanta::services::asr
{

// A test of the user's cloud speech credentials before they are saved: the settings dialog
// starts it and shows each step and the verdict.
class AsrConnectionProbe : public QObject
{
    Q_OBJECT
public:
    enum Step { FetchingToken = 0, ConnectingGateway = 1 };
    Q_ENUM(Step)
    enum Outcome { Success = 0, TokenFailed = 1, AppKeyMissing = 2, TaskFailed = 3, ConnectionFailed = 4, Timeout = 5 };
    Q_ENUM(Outcome)

    struct Request {
        QString accessKeyId;
        QString accessKeySecret;
        QString appKey;
        QString endpoint; // custom token endpoint; may be empty
        QString region;
        int stepTimeoutMs = 10000;
    };

    struct Result {
        Outcome outcome = Success;
        Step step = FetchingToken; // the step the probe was in when it ended
        QString message; // masked; empty for Success, AppKeyMissing and Timeout
        int stepTimeoutMs = 10000;
    };

    using QObject::QObject;
    ~AsrConnectionProbe() override = default;

    virtual void start(const Request& request) = 0;
    virtual void cancel() = 0;
    virtual bool isRunning() const = 0;

signals:
    void stepChanged(orvanta::services::asr::AsrConnectionProbe::Step step);
    void finished(const orvanta::services::asr::AsrConnectionProbe::Result& result);
};

} // namespace orvanta::services::asr

Q_DECLARE_METATYPE(orvanta::services::asr::AsrConnectionProbe::Result)
