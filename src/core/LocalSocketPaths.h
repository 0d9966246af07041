#pragma once

#include <QString>

#include <sys/types.h>

class QLocalSocket;

namespace orvanta {

// Per-user local sockets. A socket name ("Orvanta.SingleInstance.v1", "Orvanta.McpBridge.v1",
// with ".dev" in development mode) maps to $XDG_RUNTIME_DIR/<name>, or, without a runtime
// folder, to /tmp/orvanta-<uid>/<name>; that fallback folder is created 0700 and must be owned
// by us and not be a link. A name that already holds a "/" is a full path and is used as is.
// Returns an empty string (and the reason) when no safe folder can be had.
QString perUserSocketPath(const QString& name, QString* error = nullptr);

// Makes `folder` a socket folder of this user: creates it 0700 when missing, refuses a link,
// something other than a folder or a folder owned by another user, and takes away any rights
// of group and others. This is the check the /tmp fallback goes through.
bool ensurePrivateSocketFolder(const QString& folder, QString* error = nullptr);

// The credentials of the process at the other end of a connected local socket (SO_PEERCRED).
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
bool peerCredentials(qintptr socketDescriptor, PeerCredentials* out, QString* error = nullptr);
bool peerCredentials(const QLocalSocket& socket, PeerCredentials* out, QString* error = nullptr);

// True when the peer runs as the same user as this process. Any failure to tell is false.
bool peerIsSameUser(const QLocalSocket& socket, QString* error = nullptr);

} // namespace orvanta
