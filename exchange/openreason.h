#pragma once
// Why a port or device could not be opened when the system refused it for lack of rights. The
// reason travels with the calling thread's CannotOpen failure: ExchangeLastFailureText adds it.

#include <QString>

// Names the device and says what to do (serial ports: the dialout group; hidraw nodes: the udev
// rule) for EACCES and EPERM; empty for any other error.
QString OpenPermissionReason(const QString& aDevice, int aErrno);
// Called where a port or device is opened: remembers the permission reason of a failed open for
// the calling thread (aErrno 0, a success, forgets it; so does ExchangeSucceeded).
void ExchangeNoteOpenError(const QString& aDevice, int aErrno);
// The remembered permission reason while the last failure is CannotOpen; empty otherwise.
QString ExchangeLastOpenDenial();
