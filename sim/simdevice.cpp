/*
 * Implements the simulated devices that the framings query. TSimDeviceBase keeps the network
 * address, identification, fault settings and a "DW" counter under one mutex, and PlanAnswer turns
 * the faults into a decision for each answer, spending the counted ones as it goes. TSimMemory is
 * a page map that creates a zeroed 4096-byte page on first write, and TSimInstrument holds one per
 * area letter, taking the same mutex for every access. Instrument writes feed the write counter
 * and the wrong-byte fault, which Peek and Poke bypass; LoadMemory and SaveMemory move all areas
 * to and from a line-based text file.
 */
#include "simdevice.h"

#include "files.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstring>

// ---- TSimDeviceBase ----------------------------------------------------------------------------

uint16_t TSimDeviceBase::NetAddress() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FNetAddress;
}

void TSimDeviceBase::SetNetAddress(uint16_t aAddress)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FNetAddress = aAddress;
}

QByteArray TSimDeviceBase::Identification() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FIdentification;
}

void TSimDeviceBase::SetIdentification(const QByteArray& aText)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FIdentification = aText;
}

std::optional<QByteArray> TSimDeviceBase::Command(const QByteArray& aCommand)
{
    // Only the exact text "DW" is known; any other command yields nullopt, which the text framing
    // sends as a refusal.
    if (aCommand == "DW") {
        std::lock_guard<std::mutex> lock(FMutex);
        ++FDWCount;
        return QByteArray("OK");
    }
    return std::nullopt;
}

std::optional<QByteArray> TSimDeviceBase::BinaryCommand(uint8_t aCommand, const QByteArray&)
{
    // Counts into the same counter as the text "DW" and answers with an empty payload; other codes
    // yield nullopt, so the caller refuses them.
    if (aCommand == 0x56) { // "DW" of the binary framings
        std::lock_guard<std::mutex> lock(FMutex);
        ++FDWCount;
        return QByteArray();
    }
    return std::nullopt;
}

TSimAnswerPlan TSimDeviceBase::PlanAnswer()
{
    std::lock_guard<std::mutex> lock(FMutex);
    TSimAnswerPlan plan;
    plan.DelayMs = FFaults.DelayMs;
    // Precedence: DropFirst is spent first, then the steady Silent and Refuse flags, and only then
    // BadChecksumFirst, whose count is not spent while Silent or Refuse is set. Example: DropFirst
    // 2 and BadChecksumFirst 1 give two unanswered requests, one wrong checksum, then normal
    // answers. DelayMs is copied in every mode.
    if (FFaults.DropFirst > 0) {
        --FFaults.DropFirst;
        plan.Mode = TSimAnswerMode::Silent;
    } else if (FFaults.Silent) {
        plan.Mode = TSimAnswerMode::Silent;
    } else if (FFaults.Refuse) {
        plan.Mode = TSimAnswerMode::Refuse;
    } else if (FFaults.BadChecksumFirst > 0) {
        --FFaults.BadChecksumFirst;
        plan.Mode = TSimAnswerMode::BadChecksum;
    } else if (FFaults.LowerCaseChecksum) {
        plan.Mode = TSimAnswerMode::LowerCaseChecksum;
    }
    return plan;
}

void TSimDeviceBase::SetFaults(const TSimFaults& aFaults)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FFaults = aFaults;
}

TSimFaults TSimDeviceBase::Faults() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FFaults;
}

int TSimDeviceBase::DWCount() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FDWCount;
}

// ---- TSimMemory --------------------------------------------------------------------------------

void TSimMemory::Read(uint32_t aAddr, uint8_t* aData, int aCount) const
{
    // Copies page by page, n being the part of the remaining range inside the current page.
    // Example: address 4094, count 4 takes 2 bytes at offset 4094 of page 0, then 2 bytes at
    // offset 0 of page 1; a page never written reads as zeros and is not created.
    for (int i = 0; i < aCount;) {
        const uint32_t addr = aAddr + uint32_t(i);
        const uint32_t page = addr / PageSize, offset = addr % PageSize;
        const int n = std::min<int>(aCount - i, int(PageSize - offset));
        const auto it = FPages.find(page);
        if (it == FPages.end())
            memset(aData + i, 0, size_t(n));
        else
            memcpy(aData + i, it->second.constData() + offset, size_t(n));
        i += n;
    }
}

void TSimMemory::Write(uint32_t aAddr, const uint8_t* aData, int aCount)
{
    for (int i = 0; i < aCount;) {
        const uint32_t addr = aAddr + uint32_t(i);
        const uint32_t page = addr / PageSize, offset = addr % PageSize;
        const int n = std::min<int>(aCount - i, int(PageSize - offset));
        // operator[] inserts an empty page on first touch, which is then sized to a full zeroed
        // page so every offset is valid.
        QByteArray& p = FPages[page];
        if (p.isEmpty())
            p = QByteArray(PageSize, '\0');
        memcpy(p.data() + offset, aData + i, size_t(n));
        i += n;
    }
}

std::map<uint32_t, QByteArray> TSimMemory::Pages() const
{
    std::map<uint32_t, QByteArray> out;
    for (const auto& [page, bytes] : FPages)
        out[page * PageSize] = bytes;
    return out;
}

// ---- TSimInstrument ----------------------------------------------------------------------------

TSimInstrument::TSimInstrument() { SetIdentification("QRM-SIM 10000001 r1.00"); }

int TSimInstrument::AreaIndex(char aMem)
{
    // Case-insensitive lookup in Areas; the aMem test is needed because strchr also finds the
    // terminating NUL, which would map '\0' to index 5.
    const char* p = strchr(Areas, toupper(static_cast<unsigned char>(aMem)));
    return (p && aMem) ? int(p - Areas) : -1;
}

bool TSimInstrument::Read(char aMem, uint32_t aAddr, uint8_t* aData, int aCount)
{
    const int area = AreaIndex(aMem);
    if (area < 0 || aCount < 0)
        return false;
    std::lock_guard<std::mutex> lock(FMutex);
    FMemory[area].Read(aAddr, aData, aCount);
    return true;
}

bool TSimInstrument::Write(char aMem, uint32_t aAddr, const uint8_t* aData, int aCount)
{
    const int area = AreaIndex(aMem);
    if (area < 0 || aCount < 0)
        return false;
    std::lock_guard<std::mutex> lock(FMutex);
    FMemory[area].Write(aAddr, aData, aCount);
    CountWriteLocked();
    const int64_t wrong = FaultsLocked().WrongByteAt;
    if (wrong >= 0 && AreaIndex(aMem) == AreaIndex('I') && wrong >= int64_t(aAddr) && wrong < int64_t(aAddr) + aCount) {
        const uint8_t inverted = uint8_t(~aData[wrong - int64_t(aAddr)]);
        FMemory[area].Write(uint32_t(wrong), &inverted, 1);
    }
    return true;
}

QByteArray TSimInstrument::Peek(char aMem, uint32_t aAddr, int aCount) const
{
    const int area = AreaIndex(aMem);
    // The result always has aCount bytes (none for a negative count), zero-filled when the area
    // letter is unknown.
    QByteArray out(std::max(0, aCount), '\0');
    if (area < 0)
        return out;
    std::lock_guard<std::mutex> lock(FMutex);
    FMemory[area].Read(aAddr, reinterpret_cast<uint8_t*>(out.data()), int(out.size()));
    return out;
}

void TSimInstrument::Poke(char aMem, uint32_t aAddr, const QByteArray& aData)
{
    const int area = AreaIndex(aMem);
    if (area < 0)
        return;
    std::lock_guard<std::mutex> lock(FMutex);
    // Unlike Write, this neither counts toward SilentAfterWrites nor applies WrongByteAt.
    FMemory[area].Write(aAddr, reinterpret_cast<const uint8_t*>(aData.constData()), int(aData.size()));
}

bool TSimInstrument::LoadMemory(const QString& aFile, QString* aError)
{
    QByteArray data;
    if (!ReadWholeFile(aFile, data, 64 * 1024 * 1024)) {
        if (aError)
            *aError = QStringLiteral("не удалось прочитать %1").arg(aFile);
        return false;
    }
    // Lines are parsed into a scratch copy of all five areas, so a malformed line anywhere leaves
    // the current memory unchanged; only a fully parsed file replaces it, under the lock.
    TSimMemory loaded[5];
    // An area letter, an address in 0x hex or decimal, an optional colon, then any number of
    // two-digit hex bytes with optional spaces between them.
    static const QRegularExpression lineRe(
        QStringLiteral("^\\s*([A-Za-z])\\s+(0[xX][0-9A-Fa-f]+|[0-9]+)\\s*:?((?:\\s*[0-9A-Fa-f]{2})*)\\s*$"));
    const QStringList lines = QString::fromLatin1(data).split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        if (line.trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch m = lineRe.match(line);
        const int area = m.hasMatch() ? AreaIndex(m.captured(1).at(0).toLatin1()) : -1;
        bool ok = false;
        const qulonglong addr = m.hasMatch() ? m.captured(2).toULongLong(&ok, 0) : 0;
        // A non-matching line, an unknown area letter or an unparsed address stops loading with
        // the file name and 1-based line number.
        if (area < 0 || !ok || addr > 0xFFFFFFFFull) {
            if (aError)
                *aError = QStringLiteral("%1:%2: неверная строка памяти").arg(aFile).arg(n + 1);
            return false;
        }
        const QByteArray bytes = QByteArray::fromHex(m.captured(3).toLatin1());
        // Later lines overwrite earlier ones at the same addresses; a line with no bytes changes
        // nothing.
        loaded[area].Write(uint32_t(addr), reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()));
    }
    std::lock_guard<std::mutex> lock(FMutex);
    for (int i = 0; i < 5; ++i)
        FMemory[i] = loaded[i];
    return true;
}

bool TSimInstrument::SaveMemory(const QString& aFile, QString* aError) const
{
    QByteArray text = "# simulated instrument memory: area address: bytes\n";
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // Only allocated pages are visited, in area then address order, and all-zero 16-byte rows
        // are skipped since they read back as zero anyway.
        for (int area = 0; area < 5; ++area)
            for (const auto& [base, bytes] : FMemory[area].Pages())
                for (int row = 0; row < bytes.size(); row += 16) {
                    const QByteArray line = bytes.mid(row, 16);
                    if (line.count('\0') == line.size())
                        continue;
                    text += Areas[area];
                    // Address as upper-case hex padded to at least four digits, then each byte as
                    // " XX", the form LoadMemory parses.
                    text += " 0x" + QByteArray::number(base + uint32_t(row), 16).toUpper().rightJustified(4, '0') + ":";
                    for (char c : line)
                        text += ' ' + QByteArray(1, c).toHex().toUpper();
                    text += '\n';
                }
    }
    // The file is written after the lock is released, so the device stays usable during the disk
    // write.
    return WriteFileAtomic(aFile, text, aError);
}
