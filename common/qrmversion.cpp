/*
 * Wraps the build-defined macros QRM_VERSION_VALUE and QRM_DOCDIR_FROM_BINDIR_VALUE as QStrings.
 */
#include "qrmversion.h"

QString QrmVersionText() { return QStringLiteral(QRM_VERSION_VALUE); }

QString QrmDocDirFromBinDir() { return QStringLiteral(QRM_DOCDIR_FROM_BINDIR_VALUE); }
