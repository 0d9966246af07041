#include "sidecar/StdinReader.h"

#include <QMetaObject>
#include <QObject>

#include <cstdlib>
#include <pthread.h>
#include <stdio.h>
#include <thread>

namespace orvanta::mcp
{

void startStdinReader(
    std::FILE* input, QObject* context, std::function<void(const QByteArray& line)> onLine, std::function<void()> onEnd)
{
    std::thread reader([input, context, onLine = std::move(onLine), onEnd = std::move(onEnd)] {
        pthread_setname_np(pthread_self(), "StdinReader");
        char* buffer = nullptr;
        size_t capacity = 0;
        ssize_t length;
        while ((length = ::getline(&buffer, &capacity, input)) >= 0) {
            if (length > 0 && buffer[length - 1] == '\n')
                --length;
            if (length > 0 && buffer[length - 1] == '\r')
                --length;
            if (length == 0)
                continue;
            QByteArray line(buffer, length);
            QMetaObject::invokeMethod(
                context, [onLine, line] { onLine(line); }, Qt::QueuedConnection);
        }
        std::free(buffer);
        QMetaObject::invokeMethod(context, onEnd, Qt::QueuedConnection);
    });
    reader.detach();
}

} // namespace orvanta::mcp
