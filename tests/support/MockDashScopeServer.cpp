/*
 * Plays the server side of a whole transcription job, from upload policy to result download. Each
 * request is classified by method and path, recorded, announced by a signal, and then answered
 * from the scripted replies of its step or, when none are left, from the configurable normal ones.
 * The poll counter and the script queues are state that carries over from one request to the next.
 */
#include "support/MockDashScopeServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace orvanta::test
{

MockDashScopeServer::MockDashScopeServer(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    m_http.setHandler([this](const MockHttpServer::Request& request) { return handle(request); });
    // The upload host and result URL point back at this server (plain http: loopback only).
    m_policyData = QJsonObject { { QStringLiteral("upload_host"), QString() },
        { QStringLiteral("upload_dir"), QString::fromLatin1(kUploadDir) },
        { QStringLiteral("policy"), QString::fromLatin1(kPolicy) },
        { QStringLiteral("signature"), QString::fromLatin1(kSignature) },
        { QStringLiteral("oss_access_key_id"), QString::fromLatin1(kOssAccessKeyId) },
        { QStringLiteral("x_oss_object_acl"), QStringLiteral("private") },
        { QStringLiteral("x_oss_forbid_overwrite"), QStringLiteral("true") } };
    m_submitBody
        = QByteArray(R"({"output":{"task_status":"PENDING","task_id":")") + kTaskId + R"("},"request_id":"r1"})";
    // The default transcript is consistent in itself: the two words run without a gap from 100 to
    // 900 ms, the span of their sentence, and their texts with punctuation join to the sentence's
    // text.
    m_transcription = R"({"properties":{"original_duration_in_milliseconds":2000},"transcripts":[{"sentences":[)"
                      R"({"begin_time":100,"end_time":900,"text":"你好。","words":[)"
                      R"({"begin_time":100,"end_time":400,"text":"你","punctuation":""},)"
                      R"({"begin_time":400,"end_time":900,"text":"好","punctuation":"。"}]}]}]})";
}

QList<MockDashScopeServer::Step> MockDashScopeServer::steps() const
{
    QList<Step> list;
    for (const Hit& h : m_hits)
        list << h.step;
    return list;
}

// Takes effect once the "RUNNING" polls are used up. An empty code or message leaves its field out
// of the reply.
void MockDashScopeServer::setFinalState(const QString& status, const QString& code, const QString& message)
{
    m_finalStatus = status;
    m_finalCode = code;
    m_finalMessage = message;
}

MockHttpServer::Reply MockDashScopeServer::reply(int status, const QByteArray& body, const QByteArray& type)
{
    MockHttpServer::Reply r;
    r.status = status;
    r.body = body;
    r.contentType = type;
    return r;
}

QList<MockDashScopeServer::FormPart> MockDashScopeServer::parseForm(
    const QByteArray& contentType, const QByteArray& body)
{
    QList<FormPart> parts;
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    // Everything after "boundary=" (9 characters) counts as the boundary, so it has to be the
    // header's last parameter and stand without quotes.
    const QByteArray delimiter = "--" + contentType.mid(at + 9);
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        const qsizetype start = pos + delimiter.size();
        // Two dashes right after a delimiter mark the closing one.
        if (body.mid(start, 2) == "--")
            break;
        // The CRLF before a delimiter belongs to the delimiter, so searching for both together
        // keeps it out of the part's body and leaves the body's own line breaks intact. A part
        // without a following delimiter is dropped; the parts before it are still returned.
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            break;
        const QByteArray raw = body.mid(start + 2, next - start - 2); // after the CRLF of the delimiter line
        const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
        FormPart part;
        for (const QByteArray& line : raw.left(headerEnd).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-type:"))
                part.contentType = l.mid(13).trimmed();
            // The word boundary keeps this pattern from matching inside "filename=", so the two
            // fields are told apart in whichever order they come.
            static const QRegularExpression name(QStringLiteral(R"re(\bname="([^"]*)")re"));
            static const QRegularExpression filename(QStringLiteral(R"re(filename="([^"]*)")re"));
            if (l.toLower().startsWith("content-disposition:")) {
                part.name = name.match(QString::fromUtf8(l)).captured(1).toUtf8();
                part.filename = filename.match(QString::fromUtf8(l)).captured(1).toUtf8();
            }
        }
        part.body = raw.mid(headerEnd + 4);
        parts << part;
        // Skips the CRLF, so that pos stands on the delimiter itself, as it did for the first
        // part.
        pos = next + 2;
    }
    return parts;
}

MockHttpServer::Reply MockDashScopeServer::handle(const MockHttpServer::Request& request)
{
    Hit h;
    h.request = request;
    h.atMs = m_clock.elapsed();
    // The query is cut off before matching, so "/a?b=c" is compared as "/a". A request that
    // matches no branch keeps the step Other and normally gets a 404.
    const QByteArray path
        = request.target.left(request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
    if (request.method == "GET" && path == "/api/v1/uploads")
        h.step = Policy;
    else if (request.method == "POST" && path == "/oss") {
        h.step = Upload;
        h.form = parseForm(request.headers.value("content-type"), request.body);
    } else if (request.method == "POST" && path == "/api/v1/services/audio/asr/transcription")
        h.step = Submit;
    else if (request.method == "GET" && path.startsWith("/api/v1/tasks/"))
        h.step = Poll;
    else if (request.method == "GET" && path.startsWith("/results/"))
        h.step = Fetch;
    m_hits << h;
    // The hit is stored before the signal, so a directly connected slot can look it up by index,
    // and can even call script() to choose the reply to this very request.
    emit hit(int(m_hits.size() - 1));

    // A scripted reply is used up and bypasses normalReply(), so a scripted poll does not count
    // towards m_pollsBeforeDone. With one scripted poll and the default of 1, the first poll gets
    // the script, the second "RUNNING" and the third the final state.
    QList<MockHttpServer::Reply>& scripted = m_script[h.step];
    if (!scripted.isEmpty())
        return scripted.takeFirst();
    return normalReply(h.step);
}

MockHttpServer::Reply MockDashScopeServer::normalReply(Step step)
{
    switch (step) {
    case Policy: {
        QJsonObject data = m_policyData;
        // The port is known only after listen(), so an empty host is filled in per request. A host
        // set through setPolicyData() is kept.
        if (data.value(QStringLiteral("upload_host")).toString().isEmpty())
            data.insert(QStringLiteral("upload_host"), baseUrl() + QStringLiteral("/oss"));
        return reply(
            200, QJsonDocument(QJsonObject { { QStringLiteral("data"), data } }).toJson(QJsonDocument::Compact));
    }
    case Upload:
        return reply(200, QByteArray(), "text/plain");
    case Submit:
        return reply(200, m_submitBody);
    case Poll: {
        QJsonObject output { { QStringLiteral("task_id"), QString::fromLatin1(kTaskId) } };
        // With the default of 1, the first poll compares 0 < 1 and is running; the second compares
        // 1 < 1 and is final. The count is never reset and ignores the task id, so a later task on
        // the same server continues it.
        if (m_polls++ < m_pollsBeforeDone) {
            output.insert(QStringLiteral("task_status"), QStringLiteral("RUNNING"));
        } else {
            output.insert(QStringLiteral("task_status"), m_finalStatus);
            QJsonObject result;
            // A null URL stands for this server's own result path, while an empty but non-null one
            // leaves the field out.
            const QString url = m_transcriptionUrl.isNull() ? baseUrl() + QStringLiteral("/results/")
                    + QString::fromLatin1(kTaskId) + QStringLiteral(".json?Signature=abc")
                                                            : m_transcriptionUrl;
            if (!url.isEmpty())
                result.insert(QStringLiteral("transcription_url"), url);
            if (!m_finalCode.isEmpty())
                result.insert(QStringLiteral("code"), m_finalCode);
            if (!m_finalMessage.isEmpty())
                result.insert(QStringLiteral("message"), m_finalMessage);
            output.insert(QStringLiteral("result"), result);
        }
        return reply(
            200, QJsonDocument(QJsonObject { { QStringLiteral("output"), output } }).toJson(QJsonDocument::Compact));
    }
    case Fetch:
        return reply(200, m_transcription);
    case Other:
        break;
    }
    return reply(404, R"({"code":"NotFound","message":"no such path"})");
}

} // namespace orvanta::test
