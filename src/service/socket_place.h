#pragma once

// Where a program that holds a port serves its line: one Unix domain socket per open port, named
// after the port's stable number, in a folder only its user may enter:
//
//   $XDG_RUNTIME_DIR/sdx/COM301        the folder 0700, the socket 0600
//   /tmp/sdx-UID/COM301                when XDG_RUNTIME_DIR is unset or not an absolute path
//
// The folder is made when missing and refused when it is anything but a folder of this user's
// (a symbolic link, another owner), so that nobody else can put a socket in the program's way
// or read what it serves; its mode is set to 0700 when it was wider.

#include "core/result.h"

#include <QString>

namespace sdx::service {

// The folder the sockets live in; nothing is made or checked.
QString SocketFolder();
// "…/COM301"
QString SocketPath(int portNumber);

// Makes the folder when it is missing and checks that it is this user's own, 0700.
Status PrepareSocketFolder(const QString &folder);

enum class SocketState { Absent, Live, Stale };

// Whether a program answers on the socket at path: Live when a connection is taken, Stale when
// the file is a socket nobody listens on (left by a program that was killed), Absent otherwise.
SocketState ProbeSocket(const QString &path);

// Removes a stale socket; refuses anything that is not a socket (a file, a link).
Status RemoveStaleSocket(const QString &path);

} // namespace sdx::service
