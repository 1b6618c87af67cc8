/*
 * Appends tagged data blocks to the end of a byte stream or file, and reads them back from the
 * end. Each block is its data followed by a 16-byte trailer: signature, data offset, data size and
 * checksum. A reader starts at the last 16 bytes and works backward. After each block is read, the
 * stream is cut at that block's start, which exposes the trailer of the block before it.
 */
#include "attacheddata.h"

#include "fitwellerrors.h"
#include "files.h"

#include <QtEndian>

std::unique_ptr<TAttachedData> TAttachedData::FromFile(const QString& aFile, uint32_t aSignature)
{
    QByteArray data;
    if (!ReadWholeFile(aFile, data))
        throw EFitwellError(QStringLiteral("Не удалось прочитать файл \"%1\"").arg(aFile));
    return std::make_unique<TAttachedData>(data, aSignature);
}

// Adds the data as little-endian 16-bit words, folding each carry back into the low 16 bits, then
// adds the length. Example: bytes 01 02 03 give the word 0x0201; the odd last byte adds 0x03 for
// 0x0204; adding the size 3 gives 0x0207.
uint32_t AttachedDataChecksum(const char* aData, qsizetype aSize)
{
    const auto* p = reinterpret_cast<const unsigned char*>(aData);
    uint32_t s = 0;
    qsizetype i = 0;
    for (; i + 1 < aSize; i += 2) {
        s += uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8);
        s = (s & 0xFFFF) + (s >> 16);
    }
    // An odd last byte counts as the low half of a word whose high byte is zero.
    if (i < aSize) {
        s += p[i];
        s = (s & 0xFFFF) + (s >> 16);
    }
    // Folds any carry left by the last addition, so the sum stays within 16 bits before the length
    // is added.
    s = (s + (s >> 16)) & 0xFFFF;
    return s + uint32_t(aSize);
}

uint32_t AttachedDataChecksum(const QByteArray& aData)
{
    return AttachedDataChecksum(aData.constData(), aData.size());
}

void WriteAttachedData(QByteArray& aStream, const TAttachedData& aData)
{
    // The stream's length before the append is where the data's first byte will be.
    const uint32_t offset = uint32_t(aStream.size());
    aStream.append(aData.FData);
    uchar trailer[16];
    qToLittleEndian<uint32_t>(aData.FSignature, trailer);
    qToLittleEndian<uint32_t>(offset, trailer + 4);
    qToLittleEndian<uint32_t>(uint32_t(aData.FData.size()), trailer + 8);
    qToLittleEndian<uint32_t>(AttachedDataChecksum(aData.FData), trailer + 12);
    aStream.append(reinterpret_cast<const char*>(trailer), 16);
}

void AppendAttachedData(const QString& aFile, const TAttachedData& aData)
{
    QByteArray content;
    if (!ReadWholeFile(aFile, content))
        throw EFitwellError(QStringLiteral("Не удалось прочитать файл \"%1\"").arg(aFile));
    // The trailer stores offset and size in 32 bits, so the whole result must fit in that range.
    if (content.size() + aData.FData.size() + 16 > qsizetype(UINT32_MAX))
        throw EFitwellError(QStringLiteral("Файл \"%1\" слишком велик").arg(aFile));
    WriteAttachedData(content, aData);
    WriteFileAtomicOrThrow(aFile, content);
}

std::unique_ptr<TAttachedData> ReadLastAttachedData(QByteArray& aStream)
{
    const qsizetype size = aStream.size();
    if (size < 16)
        return nullptr;
    const auto* t = reinterpret_cast<const uchar*>(aStream.constData() + size - 16);
    const uint32_t signature = qFromLittleEndian<uint32_t>(t);
    // Offset and size are widened to 64 bits so that the position test below cannot wrap around.
    const uint64_t offset = qFromLittleEndian<uint32_t>(t + 4);
    const uint64_t dataSize = qFromLittleEndian<uint32_t>(t + 8);
    const uint32_t checksum = qFromLittleEndian<uint32_t>(t + 12);
    // The data lies directly before its trailer; anything else is not a block.
    if (offset + dataSize + 16 != uint64_t(size))
        return nullptr;
    // A checksum mismatch means the tail is not a block, and the stream is left untouched.
    if (AttachedDataChecksum(aStream.constData() + offset, qsizetype(dataSize)) != checksum)
        return nullptr;
    auto block = std::make_unique<TAttachedData>(aStream.mid(qsizetype(offset), qsizetype(dataSize)), signature);
    // Cutting at the offset removes both the data and its trailer, so the stream again ends with
    // the previous block's trailer.
    aStream.truncate(qsizetype(offset));
    return block;
}

TAttachedDataList ReadAllAttachedData(QByteArray& aStream)
{
    TAttachedDataList list;
    // Reading stops at the first tail that fails the position or checksum test; bytes before it
    // stay in the stream.
    while (auto block = ReadLastAttachedData(aStream))
        list.push_back(std::move(block));
    return list;
}

TAttachedDataList ReadAttachedDataFromFile(const QString& aFile)
{
    QByteArray data;
    if (!ReadWholeFile(aFile, data))
        return {};
    return ReadAllAttachedData(data);
}
