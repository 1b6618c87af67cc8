/*
 * Backs HID access on Linux with /dev/hidraw nodes. Enumerate opens each node without blocking,
 * only to read its bus ids. A node it cannot open is listed, with the reason, only when sysfs
 * names the maker's vendor, so a search can explain why it finds nothing. Open accepts only hidraw
 * paths and wraps the descriptor in THidrawDevice, which sends feature reports through ioctls and
 * measures their length by parsing the report descriptor with FeatureReportLengthOf. The backend
 * in use is one process-wide shared pointer behind a mutex, created on first use unless a
 * replacement has been set.
 */
#include "hidbackend.h"

#include "openreason.h"
#include "hidtransport.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

// True when the sysfs entry of /dev/<aName> says the device is the maker's (HID_ID=bus:vendor:product).
bool MakersNode(const QString& aName)
{
    QFile uevent(QStringLiteral("/sys/class/hidraw/%1/device/uevent").arg(aName));
    if (!uevent.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : uevent.readAll().split('\n'))
        if (line.startsWith("HID_ID=")) {
            // The part after "HID_ID=" looks like "0003:0000ABCD:00001234" (hex bus, vendor,
            // product); only the second field, the vendor, is compared.
            const QList<QByteArray> parts = line.mid(7).split(':');
            return parts.size() == 3 && parts[1].toUInt(nullptr, 16) == QRMVendorID;
        }
    return false;
}

class THidrawDevice : public IHIDDevice {
public:
    explicit THidrawDevice(int aFd) : FFd(aFd) {}
    ~THidrawDevice() override { ::close(FFd); }

    int FeatureReportLength() override
    {
        int size = 0;
        // The descriptor size is asked for first; a failure or a zero size counts as an unknown
        // length (0).
        if (::ioctl(FFd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0)
            return 0;
        hidraw_report_descriptor d{};
        // Clamped because the value buffer of hidraw_report_descriptor is a fixed array of
        // HID_MAX_DESCRIPTOR_SIZE bytes.
        d.size = uint32_t(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
        if (::ioctl(FFd, HIDIOCGRDESC, &d) < 0)
            return 0;
        return FeatureReportLengthOf(QByteArray(reinterpret_cast<const char*>(d.value), int(d.size)));
    }

    bool SetFeature(const QByteArray& aReport) override
    {
        // Copied because the ioctl takes a writable buffer and aReport is const.
        QByteArray r = aReport;
        return ::ioctl(FFd, HIDIOCSFEATURE(r.size()), r.data()) >= 0;
    }

    bool GetFeature(QByteArray& aReport) override
    {
        // The length requested is aReport's current size, so the caller sizes it before calling;
        // the first byte selects the report number.
        return ::ioctl(FFd, HIDIOCGFEATURE(aReport.size()), aReport.data()) >= 0;
    }

private:
    int FFd;
};

class THidrawBackend : public IHIDBackend {
public:
    std::vector<THIDDeviceInfo> Enumerate() override
    {
        std::vector<THIDDeviceInfo> devices;
        const QStringList names = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("hidraw*")}, QDir::System);
        for (const QString& name : names) {
            const QString path = QStringLiteral("/dev/") + name;
            // Opened without blocking, only long enough to read the ids; a node whose id ioctl
            // fails is left out without a word.
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                // A node of the maker's that this user may not open: the search says why it
                // finds nothing.
                const QString denial = OpenPermissionReason(path, errno);
                // Only a permission failure (a non-empty reason) on a node of the maker's is
                // listed, with product id 0; any other node that cannot be opened is skipped.
                if (!denial.isEmpty() && MakersNode(name))
                    devices.push_back({path, QRMVendorID, 0, denial});
                continue;
            }
            hidraw_devinfo info{};
            if (::ioctl(fd, HIDIOCGRAWINFO, &info) >= 0)
                devices.push_back({path, uint16_t(info.vendor), uint16_t(info.product), QString()});
            ::close(fd);
        }
        return devices;
    }

    std::unique_ptr<IHIDDevice> Open(const QString& aPath) override
    {
        // Only hidraw nodes: a path from a cache or an ini file never opens anything else.
        if (!aPath.startsWith(QLatin1String("/dev/hidraw")))
            return nullptr;
        // Opened blocking this time, because feature report ioctls are the only traffic on it.
        const int fd = ::open(QFile::encodeName(aPath).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        return std::make_unique<THidrawDevice>(fd);
    }
};

std::mutex BackendMutex;
std::shared_ptr<IHIDBackend> Backend;

} // namespace

// Hands out a shared pointer, so a caller keeps the backend it was given even when SetHIDBackend
// replaces it meanwhile; after a reset to nullptr the next call creates a fresh hidraw backend.
std::shared_ptr<IHIDBackend> HIDBackend()
{
    std::lock_guard<std::mutex> lock(BackendMutex);
    if (!Backend)
        Backend = std::make_shared<THidrawBackend>();
    return Backend;
}

void SetHIDBackend(std::shared_ptr<IHIDBackend> aBackend)
{
    std::lock_guard<std::mutex> lock(BackendMutex);
    Backend = std::move(aBackend);
}

int FeatureReportLengthOf(const QByteArray& aDescriptor)
{
    // Short items only: global Report Size / Count / ID, main Feature items add their bits.
    uint32_t reportSize = 0, reportCount = 0, reportID = 0;
    std::map<uint32_t, uint64_t> bits;
    qsizetype i = 0;
    while (i < aDescriptor.size()) {
        const uint8_t prefix = uint8_t(aDescriptor.at(i));
        // A long item's second byte gives its data size, and the item spans that many bytes plus
        // three: prefix, size and tag.
        if (prefix == 0xFE) { // long item: skip it whole
            if (i + 1 >= aDescriptor.size())
                break;
            i += 3 + uint8_t(aDescriptor.at(i + 1));
            continue;
        }
        // The low two prefix bits encode the data size, with 3 meaning 4 bytes; an item cut off by
        // the end of the descriptor ends the parse.
        const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (i + 1 + size > aDescriptor.size())
            break;
        uint32_t value = 0;
        for (int k = 0; k < size; ++k)
            value |= uint32_t(uint8_t(aDescriptor.at(i + 1 + k))) << (8 * k);
        switch (prefix & 0xFC) {
        case 0x74: reportSize = value; break;
        case 0x94: reportCount = value; break;
        case 0x84: reportID = value; break;
        // Each Feature item adds Report Size × Report Count bits to the report under the Report ID
        // most recently set (0 when none has been set).
        case 0xB0: bits[reportID] += uint64_t(reportSize) * reportCount; break;
        default: break;
        }
        i += 1 + size;
    }
    uint64_t longest = 0;
    for (const auto& [id, b] : bits)
        longest = std::max(longest, (b + 7) / 8);
    // Bits are rounded up to bytes, then one byte is added for the report number and the total is
    // capped at 4096. Example: Report Size 8 and Report Count 63 under one ID give 504 bits, which
    // is 63 bytes, so the result is 64. A descriptor without Feature items gives 0.
    return longest ? int(std::min<uint64_t>(longest + 1, 4096)) : 0;
}
