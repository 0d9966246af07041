#pragma once

#include "support/MockHttpServer.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

namespace orvanta::test
{

// DashScope's file transcription on 127.0.0.1: the upload policy, the object storage's form
// upload, the task submit, task polling and the result download, each on its own path of one
// loopback HTTP server. Every request is recorded with its step and the time it arrived; the
// upload form is decoded. A task stays "RUNNING" for `pollsBeforeDone` polls and then ends with
// `finalStatus`. Any step can be given scripted replies that are used before the normal ones.
// Main thread only.
class MockDashScopeServer : public QObject
{
    Q_OBJECT
public:
    enum Step { Policy, Upload, Submit, Poll, Fetch, Other };

    struct FormPart {
        QByteArray name;
        QByteArray filename; // empty for a text field
        QByteArray contentType;
        QByteArray body;
    };

    struct Hit {
        Step step = Other;
        MockHttpServer::Request request;
        qint64 atMs = 0; // since the server was made
        QList<FormPart> form; // the decoded upload form
    };

    static constexpr char kTaskId[] = "task-7f3a";
    static constexpr char kUploadDir[] = "dashscope-instant/u1/2026-12-13";
    static constexpr char kPolicy[] = "eyJleHBpcmF0aW9uIjoiMjAyNi0xMi0xM1QxNjowMDowMFoifQ==";
    static constexpr char kSignature[] = "OssSignatureSecretValue123";
    static constexpr char kOssAccessKeyId[] = "LTAI5tOssUploadKeyId";

    explicit MockDashScopeServer(QObject* parent = nullptr);

    bool listen() { return m_http.listen(); }
    QString baseUrl() const { return m_http.baseUrl(); }

    const QList<Hit>& hits() const { return m_hits; }
    QList<Step> steps() const;

    // The reply bodies; the defaults make a full successful run.
    void setTranscription(const QByteArray& body) { m_transcription = body; }
    void setPolicyData(const QJsonObject& data) { m_policyData = data; }
    QJsonObject policyData() const { return m_policyData; }
    void setPollsBeforeDone(int polls) { m_pollsBeforeDone = polls; }
    // The last poll's "output" fields: status, code, message; an empty URL sends none.
    void setFinalState(const QString& status, const QString& code = QString(), const QString& message = QString());
    void setTranscriptionUrl(const QString& url) { m_transcriptionUrl = url; }
    void setSubmitBody(const QByteArray& body) { m_submitBody = body; }
    // Replies used, in order, before the normal ones of `step`.
    void script(Step step, const QList<MockHttpServer::Reply>& replies) { m_script[step] = replies; }

    static QList<FormPart> parseForm(const QByteArray& contentType, const QByteArray& body);
    static MockHttpServer::Reply reply(int status, const QByteArray& body, const QByteArray& type = "application/json");

signals:
    void hit(int index);

private:
    MockHttpServer::Reply handle(const MockHttpServer::Request& request);
    MockHttpServer::Reply normalReply(Step step);

    MockHttpServer m_http;
    QElapsedTimer m_clock;
    QList<Hit> m_hits;
    QMap<int, QList<MockHttpServer::Reply>> m_script;
    QJsonObject m_policyData;
    QByteArray m_transcription;
    QByteArray m_submitBody;
    QString m_transcriptionUrl;
    QString m_finalStatus = QStringLiteral("SUCCEEDED");
    QString m_finalCode;
    QString m_finalMessage;
    int m_pollsBeforeDone = 1;
    int m_polls = 0;
};

} // namespace orvanta::test
