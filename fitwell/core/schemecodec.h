#pragma once
// Scheme scrambling: a 32-byte XOR key, the same routine both ways.

#include <QByteArray>
#include <QString>

class TPlainMemIniFile;

QByteArray ScrambleStream(const QByteArray& aSource);
// Unscrambles and parses; a byte-order mark decides the encoding, else UTF-8 when valid, else
// Windows-1251.
TPlainMemIniFile DecodeSchemeStream(const QByteArray& aStream);
// Throws EFitwellError when the file cannot be read.
TPlainMemIniFile DecodeSchemeFile(const QString& aFileName);
// The text's lines in the encoding they were read with, scrambled.
QByteArray EncodeSchemeText(const TPlainMemIniFile& aText);
