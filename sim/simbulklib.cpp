// A stand-in for the outside USB bulk library (libusbbulk.so): the library's functions over
// simulated devices kept in this library, and SimBulk_* functions that tests use to set them up.
// Self-contained on purpose: it is loaded by name like the real one.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Every WriteEx and ReadEx must move exactly this many bytes; a request holds an 8-byte header, up
// to Packet - 9 = 1015 data bytes and a checksum byte.
constexpr int Packet = 1024;

struct Device {
    std::string Serial;
    std::string Path;
    bool Open = false;
    // Number of upcoming answers to mark with status 2 after they are handled.
    int BadAnswers = 0;
    std::map<uint64_t, uint8_t> Memory; // (area << 32 | address) -> byte
    // Pending answer of the last WriteEx, empty once ReadEx has taken it.
    std::vector<uint8_t> Answer;
};

std::mutex Mutex;
std::vector<Device> Devices;
// Requests counts every handled packet, rejected ones included; Opens counts successful opens;
// SimBulk_Reset zeroes both.
int Requests = 0;
int Opens = 0;

uint8_t Sum(const uint8_t* aData, int aFrom, int aTo)
{
    // Starts at 0xFF and adds bytes aFrom..aTo inclusive, wrapping at 256: bytes 0x01, 0x02 give
    // 0x00, then 0x02.
    uint8_t s = 0xFF;
    for (int i = aFrom; i <= aTo; ++i)
        s = uint8_t(s + aData[i]);
    return s;
}

bool HasCheckSum(const Device& aDevice)
{
    // True when the path has "pid_" followed by four hex digits above 0x0FFF: pid_1005 gives
    // checksummed answers, pid_0FFF does not.
    const size_t at = aDevice.Path.find("pid_");
    return at != std::string::npos && at + 8 <= aDevice.Path.size() &&
           std::strtoul(aDevice.Path.substr(at + 4, 4).c_str(), nullptr, 16) > 0x0FFF;
}

Device* At(int aIndex)
{
    return aIndex >= 0 && aIndex < int(Devices.size()) ? &Devices[size_t(aIndex)] : nullptr;
}

void Handle(Device& d, const uint8_t* p)
{
    ++Requests;
    // The header is little-endian: bytes 0-3 hold the address, 4-5 the count and 6-7 the command,
    // whose bit 0x80 marks a read and whose low 7 bits give the area.
    const uint32_t addr = uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
    const int count = p[4] | p[5] << 8;
    const int cmd = p[6] | p[7] << 8;
    const bool read = cmd & 0x80;
    const uint64_t area = uint64_t(cmd & 0x7F) << 32;
    // Every request, even a rejected one, replaces any unread answer with a zeroed packet.
    d.Answer.assign(Packet, 0);
    uint8_t* a = d.Answer.data();
    const int dataLength = read ? 0 : count;
    // Rejected with status 1 for an area above 3, too many bytes or a wrong checksum. In a write
    // the checksum follows the data (with 2 bytes, p[10] = Sum(p, 0, 9)); in a read it sits at
    // p[8].
    if ((cmd & 0x7F) > 3 || count > Packet - 9 || p[8 + dataLength] != Sum(p, 0, 7 + dataLength)) {
        a[0] = 1;
        return;
    }
    if (read) {
        for (int i = 0; i < count; ++i) {
            // Addresses wrap at 32 bits within the area, and bytes never written read as 0.
            const auto it = d.Memory.find(area | uint32_t(addr + uint32_t(i)));
            a[4 + i] = it == d.Memory.end() ? 0 : it->second;
        }
        // Read data starts at byte 4, and the checksum sits at 8 + count.
        if (HasCheckSum(d))
            a[8 + count] = Sum(a, 0, 7 + count);
    } else {
        for (int i = 0; i < count; ++i)
            d.Memory[area | uint32_t(addr + uint32_t(i))] = p[8 + i];
        if (HasCheckSum(d))
            a[8] = Sum(a, 0, 7);
    }
    // The request has already taken effect and only the status byte is spoiled, so a write is
    // stored even when it is answered with 2.
    if (d.BadAnswers > 0) {
        --d.BadAnswers;
        a[0] = 2;
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int USBBULK_GetNumAvailableDevices(uint32_t* aMask)
{
    std::lock_guard<std::mutex> lock(Mutex);
    *aMask = 0;
    // One bit per device index; only the first 32 fit.
    for (size_t i = 0; i < Devices.size() && i < 32; ++i)
        *aMask |= 1u << i;
    return 1;
}

__attribute__((visibility("default"))) int USBBULK_GetSN(int aIndex, char* aBuffer, int aSize)
{
    std::lock_guard<std::mutex> lock(Mutex);
    const Device* d = At(aIndex);
    // Needs room for 8 serial bytes and a terminator; the buffer is zeroed first, so a shorter
    // serial ends in zeros.
    if (!d || aSize < 9)
        return 0;
    std::memset(aBuffer, 0, size_t(aSize));
    std::memcpy(aBuffer, d->Serial.data(), std::min<size_t>(8, d->Serial.size()));
    return 1;
}

__attribute__((visibility("default"))) int USBBULK_OpenEx(int aIndex)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Device* d = At(aIndex);
    Opens += d != nullptr;
    // Returns 1 on success; opening twice is allowed.
    return d ? (d->Open = true) : 0;
}

__attribute__((visibility("default"))) void USBBULK_CloseEx(int aIndex)
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (Device* d = At(aIndex))
        d->Open = false;
}

__attribute__((visibility("default"))) int USBBULK_WriteEx(int aIndex, void* aBuffer, int aSize)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Device* d = At(aIndex);
    // The device must be open and the buffer a whole packet; otherwise nothing is handled and 0 is
    // returned.
    if (!d || !d->Open || aSize != Packet)
        return 0;
    Handle(*d, static_cast<const uint8_t*>(aBuffer));
    return Packet;
}

__attribute__((visibility("default"))) int USBBULK_ReadEx(int aIndex, void* aBuffer, int aSize)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Device* d = At(aIndex);
    // Each answer is handed out once; a second ReadEx without a new WriteEx returns 0.
    if (!d || !d->Open || aSize != Packet || d->Answer.empty())
        return 0;
    std::memcpy(aBuffer, d->Answer.data(), Packet);
    d->Answer.clear();
    return Packet;
}

__attribute__((visibility("default"))) const char* USBBULK_GetDevicePath(int aIndex)
{
    std::lock_guard<std::mutex> lock(Mutex);
    const Device* d = At(aIndex);
    // The pointer points into the device list, so SimBulk_Reset or SimBulk_AddDevice may
    // invalidate it.
    return d ? d->Path.c_str() : nullptr;
}

// Both report success without doing anything.
__attribute__((visibility("default"))) int USBBULK_ResetPipeEx(int) { return 1; }
__attribute__((visibility("default"))) int USBBULK_SetTimeoutEx(int, int) { return 1; }

// ---- set-up for tests and demos ----

__attribute__((visibility("default"))) void SimBulk_Reset()
{
    std::lock_guard<std::mutex> lock(Mutex);
    Devices.clear();
    Requests = 0;
    Opens = 0;
}

__attribute__((visibility("default"))) int SimBulk_AddDevice(const char* aSerial, const char* aPath)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // A null path becomes empty, so that device answers without checksums.
    Devices.push_back({aSerial, aPath ? aPath : "", false, 0, {}, {}});
    // Returns the new index, the one the USBBULK_ functions take.
    return int(Devices.size()) - 1;
}

__attribute__((visibility("default"))) void SimBulk_SetBadAnswers(int aIndex, int aCount)
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (Device* d = At(aIndex))
        d->BadAnswers = aCount;
}

__attribute__((visibility("default"))) int SimBulk_Requests()
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Requests;
}

// Devices opened so far (USBBULK_OpenEx that found its device).
__attribute__((visibility("default"))) int SimBulk_Opens()
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Opens;
}

} // extern "C"

namespace {

// Devices for a demo without a test to set them up: QRM_SIM_USBBULK="SERIAL[:PID],..." (PID in hex,
// default 1005).
const bool FromEnvironment = [] {
    // Runs during static initialisation when the library is loaded.
    const char* spec = std::getenv("QRM_SIM_USBBULK");
    if (!spec)
        return false;
    std::string all(spec);
    size_t from = 0;
    // A trailing comma yields an empty entry, which the size check drops; e.g.
    // "12345678,87654321:0FFF" adds one device with checksums (pid 1005) and one without.
    while (from <= all.size()) {
        const size_t comma = std::min(all.find(',', from), all.size());
        const std::string entry = all.substr(from, comma - from);
        const size_t colon = entry.find(':');
        const std::string serial = entry.substr(0, colon);
        const std::string pid = colon == std::string::npos ? "1005" : entry.substr(colon + 1, 4);
        // Entries without an 8-character serial or a 4-character pid are skipped.
        if (serial.size() == 8 && pid.size() == 4)
            SimBulk_AddDevice(serial.c_str(), ("\\\\?\\usb#vid_3412&pid_" + pid + "#" + serial).c_str());
        from = comma + 1;
    }
    return true;
}();

} // namespace
