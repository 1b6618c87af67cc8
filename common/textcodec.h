#pragma once
// Text files are UTF-8 (with or without BOM) or Windows-1251; device texts are Windows-1251.

#include <QByteArray>
#include <QString>
#include <QStringList>

enum class TextEncoding { Utf8, Utf8Bom, Cp1251 };

struct DecodedText {
    QString text;
    TextEncoding encoding = TextEncoding::Utf8;
};

// BOM -> UTF-8; valid UTF-8 -> UTF-8; anything else -> Windows-1251. NUL bytes are kept as U+0000.
DecodedText DecodeText(const QByteArray& aData);
QByteArray EncodeText(const QString& aText, TextEncoding aEncoding);

// Device texts (identification strings): single-byte Windows-1251.
QString FromCp1251(const QByteArray& aData);
QByteArray ToCp1251(const QString& aText); // characters without a code become '?'

// True when every character has a Windows-1251 code (so ToCp1251 loses nothing).
bool CanEncodeCp1251(const QString& aText);

// Splits on CR LF, LF or CR; a final line break does not make an extra empty line.
QStringList SplitLines(const QString& aText);
// The first line break of the text ("\r\n", "\n" or "\r"); the platform's own when there is none.
QString DetectLineBreak(const QString& aText);
// Lines joined with aLineBreak, each line terminated (an empty list gives an empty text).
QString JoinLines(const QStringList& aLines, const QString& aLineBreak);
