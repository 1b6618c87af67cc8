#pragma once
// Reasons of failed system calls in messages: the program's Russian text for the common cases,
// the system's own text after it ("это папка (Is a directory)"), the system's text alone otherwise.

#include <QString>

// The Russian text for a common errno value, or an empty string.
QString RussianErrnoText(int aErrno);
// The reason for aErrno as messages show it.
QString SystemErrorReason(int aErrno);
// The same for a reason given as the system's text (QFile::errorString and the like): a text that
// is one of the common errno texts gets the Russian one in front; any other text stays as it is.
QString SystemErrorReason(const QString& aSystemText);
