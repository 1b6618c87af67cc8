#pragma once
// Why a port or device could not be opened when the system refused it for lack of rights. Where a
// port or device is opened the reason is kept, and the failed operation's result carries it
// (TExchangeResult::Denial).

#include <QString>

// Names the device and says what to do (serial ports: the dialout group; hidraw nodes: the udev
// rule) for EACCES and EPERM; empty for any other error.
QString OpenPermissionReason(const QString& aDevice, int aErrno);
