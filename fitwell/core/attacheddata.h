#pragma once
// Data blocks appended to a file (a stand-alone executable carries its scheme this way).
// Trailer at the very end, little-endian 32-bit: signature, data offset, data size, checksum.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// "WKZH" in file order.
constexpr uint32_t kSchemeSignature = 0x485A4B57u;

class TAttachedData {
public:
    TAttachedData() = default;
    TAttachedData(const QByteArray& aData, uint32_t aSignature) : FSignature(aSignature), FData(aData) {}
    // Loads the bytes of a file; throws EFitwellError when it cannot be read.
    static std::unique_ptr<TAttachedData> FromFile(const QString& aFile, uint32_t aSignature);

    uint32_t FSignature = 0;
    QByteArray FData;
};
using TAttachedDataList = std::vector<std::unique_ptr<TAttachedData>>;

uint32_t AttachedDataChecksum(const QByteArray& aData);
uint32_t AttachedDataChecksum(const char* aData, qsizetype aSize);

// Appends the data and its trailer.
void WriteAttachedData(QByteArray& aStream, const TAttachedData& aData);
// Rewrites the file atomically with the block appended; throws EFitwellError on failure.
void AppendAttachedData(const QString& aFile, const TAttachedData& aData);
// The last block, or none; on success the stream is cut back to the block's start.
std::unique_ptr<TAttachedData> ReadLastAttachedData(QByteArray& aStream);
// Every block, last appended first; the stream is cut back to the first block's start.
TAttachedDataList ReadAllAttachedData(QByteArray& aStream);
// Empty list when the file cannot be read.
TAttachedDataList ReadAttachedDataFromFile(const QString& aFile);
