/*
 * Builds the speech service's answers for the mock HTTP server. ttsSpeak() takes the text out of
 * the request and derives both the audio and the word times from its length, so the two agree;
 * ttsUnauthorized() is the refusal with status 401.
 */
#pragma once

// Replies of the speech-synthesis service for the loopback mock: 10 ms of 24 kHz audio and
// one timed word per character of the chunk.

#include "speech/TtsWav.h"
#include "support/MockHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvanta::test
{

inline QString ttsChunkOf(const MockHttpServer::Request& request)
{
    // A body that is not JSON, or lacks one of the keys, gives an empty string.
    return QJsonDocument::fromJson(request.body).object().value("request").toObject().value("text").toString();
}

inline MockHttpServer::Reply ttsSpeak(const MockHttpServer::Request& request)
{
    const QString chunk = ttsChunkOf(request);
    services::tts::WavInfo info;
    info.sampleRate = 24000;
    info.channels = 1;
    info.bitsPerSample = 16;
    // 24 samples per ms of 2 bytes each make 48 bytes per ms: 3 characters give 1440 bytes, or 30
    // ms.
    info.pcm = QByteArray(int(chunk.size() * 10 * 48), '\x10');
    QJsonArray words;
    // Times are in milliseconds: "ab" gives a from 0 to 10 and b from 10 to 20.
    for (int i = 0; i < chunk.size(); ++i)
        words.append(
            QJsonObject { { "word", QString(chunk.at(i)) }, { "start_time", i * 10 }, { "end_time", (i + 1) * 10 } });
    // The word list travels as JSON text inside a JSON string, so a reader has to parse twice.
    const QByteArray frontend = QJsonDocument(QJsonObject { { "words", words } }).toJson(QJsonDocument::Compact);
    const QJsonObject body { { "code", 3000 }, { "message", "Success" },
        { "data", QString::fromLatin1(services::tts::buildWav(info).toBase64()) },
        { "addition", QJsonObject { { "frontend", QString::fromUtf8(frontend) } } } };
    MockHttpServer::Reply reply;
    reply.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return reply;
}

inline MockHttpServer::Reply ttsUnauthorized()
{
    MockHttpServer::Reply reply;
    reply.status = 401;
    reply.body = R"({"code":3001,"message":"invalid token"})";
    return reply;
}

} // namespace orvanta::test
