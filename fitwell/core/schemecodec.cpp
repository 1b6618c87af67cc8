/*
 * Scrambles scheme files by XOR with a 32-byte key repeated across the data. Applying XOR twice
 * restores the bytes, so ScrambleStream both encodes and decodes. Decoding reads the file,
 * unscrambles it and parses it into a TPlainMemIniFile; encoding joins its lines, converts them to
 * bytes and scrambles them.
 */
#include "schemecodec.h"

#include "fitwellerrors.h"
#include "files.h"
#include "plainmeminifile.h"
#include "textcodec.h"

namespace {
// Any constant works as long as both directions use it.
constexpr unsigned char kSchemeKey[32] = {
    0x5A, 0xC3, 0x17, 0x9E, 0x42, 0xB8, 0x6D, 0x01, 0xF4, 0x2B, 0x93, 0x7C, 0xE0, 0x38, 0xA5, 0x4F,
    0x11, 0xD9, 0x66, 0x8A, 0x3E, 0xC7, 0x05, 0xBB, 0x72, 0x29, 0xEC, 0x94, 0x50, 0x1D, 0xAF, 0x63,
};
} // namespace

QByteArray ScrambleStream(const QByteArray& aSource)
{
    QByteArray result(aSource.size(), Qt::Uninitialized);
    const char* src = aSource.constData();
    char* dst = result.data();
    for (qsizetype i = 0; i < aSource.size(); ++i)
        dst[i] = char(static_cast<unsigned char>(src[i]) ^ kSchemeKey[i % 32]);
    return result;
}

TPlainMemIniFile DecodeSchemeStream(const QByteArray& aStream)
{
    return TPlainMemIniFile::FromBytes(ScrambleStream(aStream));
}

TPlainMemIniFile DecodeSchemeFile(const QString& aFileName)
{
    QByteArray data;
    QString reason;
    if (!ReadWholeFile(aFileName, data, MaxSettingsFileSize, &reason))
        throw EFitwellError(QStringLiteral("Не удалось прочитать файл \"%1\": %2").arg(aFileName, reason));
    return DecodeSchemeStream(data);
}

QByteArray EncodeSchemeText(const TPlainMemIniFile& aText)
{
    QString text = aText.StringList().join(QStringLiteral("\r\n"));
    // Every line ends in CRLF. Text with no lines gives an empty stream.
    if (!aText.StringList().isEmpty())
        text += QStringLiteral("\r\n");
    return ScrambleStream(EncodeText(text, aText.Encoding()));
}
