/*
 * Runs one side of a Unix socket conversation in a forked child that has switched to the kNobody
 * user and group. The child reports its outcome only through its exit code, which the parent
 * collects with waitForChild(). Changing user needs a privileged test process; without that the
 * child exits with 3.
 */
#include "support/NobodyClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvanta::test {

sockaddr_un unixAddress(const QByteArray& path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The zero-initialised struct and the "- 1" keep the path terminated; a longer path is cut
    // short.
    std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
    return addr;
}

pid_t connectAsNobody(const QByteArray& socketPath, const QByteArray& message)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Groups go first: after setuid() the process would lack the right to change them. _exit()
    // skips the exit handlers and static destructors inherited from the parent.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = unixAddress(socketPath);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        ::_exit(2);
    if (!message.isEmpty()) {
        // A server that drops the connection at once may have closed it before the message
        // goes out: the write then fails with EPIPE or ECONNRESET, and that too is a close
        // without a reply.
        const ssize_t sent = ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET))
            ::_exit(0);
        if (sent != message.size())
            ::_exit(5);
    }
    // Exit 0 means the server closed without replying, 1 that it sent something, and 4 that
    // nothing happened for 5 seconds.
    pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0)
        ::_exit(4);
    char buf[8];
    ::_exit(::read(fd, buf, sizeof(buf)) <= 0 ? 0 : 1);
}

pid_t serveAsNobody(const QByteArray& socketPath)
{
    ::unlink(socketPath.constData());
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = unixAddress(socketPath);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0)
            ::_exit(2);
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 5000) <= 0)
            ::_exit(4);
        const int client = ::accept(fd, nullptr, nullptr);
        qint64 received = 0;
        char buf[4096];
        // Reads until the client closes, an error occurs or 3 seconds pass in silence. The exit
        // code is 0 only if no byte arrived.
        for (;;) {
            pollfd c { client, POLLIN, 0 };
            if (::poll(&c, 1, 3000) <= 0)
                break;
            const ssize_t n = ::read(client, buf, sizeof(buf));
            if (n <= 0)
                break;
            received += n;
        }
        ::_exit(received == 0 ? 0 : 1);
    }
    QElapsedTimer timer;
    timer.start();
    // bind() creates the socket file, and any old one was removed before the fork, so its
    // appearance shows that the child has bound.
    while (::access(socketPath.constData(), F_OK) != 0) {
        if (timer.elapsed() > 5000)
            return -1;
        ::usleep(10000);
    }
    return pid;
}

int waitForChild(pid_t pid)
{
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (timer.elapsed() > 10000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // A child that had to be killed gives -1, as does one that ended by a signal.
            return -1;
        }
        // Events keep running while waiting, so a server living in this thread can answer the
        // child.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace orvanta::test
