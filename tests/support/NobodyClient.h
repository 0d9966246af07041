#pragma once

#include <QByteArray>

#include <sys/types.h>
#include <sys/un.h>

namespace orvanta::test {

// The uid and gid of the user nobody, a user other than the one running the tests.
constexpr uid_t kNobody = 65534;

// The address of the unix socket file at path.
sockaddr_un unixAddress(const QByteArray& path);

// Forks a child that drops to the user nobody, connects to the unix socket at socketPath,
// writes message when it is not empty and waits up to 5 s for the other side. Returns the
// child's pid; the parent keeps running its event loop. The child exits 0 when the connection
// was closed without a reply (also before the message could be written), 1 when it was answered, 2 when it could not connect, 3 when it
// could not become nobody, 4 when nothing happened in time and 5 when the write failed.
pid_t connectAsNobody(const QByteArray& socketPath, const QByteArray& message = {});

// Forks a child that drops to the user nobody and listens on a unix socket at socketPath (its
// folder must let nobody in), accepts one connection and reads it until the peer closes it.
// Returns the child's pid once the socket file exists, or -1. The child exits 0 when it
// received no byte at all, 1 when it received some, 2 when it could not listen, 3 when it could
// not become nobody and 4 when no connection came within 5 s.
pid_t serveAsNobody(const QByteArray& socketPath);

// Waits up to 10 s for the child, processing events meanwhile: its exit code, -1 when it
// did not exit normally (it is killed once the time is up).
int waitForChild(pid_t pid);

} // namespace orvanta::test
