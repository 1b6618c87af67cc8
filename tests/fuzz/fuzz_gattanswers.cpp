// What a paired Bluetooth LE device puts in its answer characteristic, through the whole answer
// path: the search, the channel, the block loop and both program forms' judges, over a GATT
// backend whose answer values are the fuzz bytes. No crash, no write past the caller's buffer.

#include "bletransport.h"
#include "blockloop.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace {

// Each answer value is the next piece of the script; silence once it is used up.
class TScriptConnection : public IGATTConnection {
public:
    TScriptConnection(const QByteArray& aScript, qsizetype& aAt) : FScript(aScript), FAt(aAt) {}
    TGATTStatus OpenService(const QString&, const QString&, const QString&, const QDeadlineTimer&) override
    {
        return TGATTStatus::Ok;
    }
    TGATTStatus WriteRequest(const QByteArray&, const QDeadlineTimer&) override { return TGATTStatus::Ok; }
    TGATTStatus ReadAnswer(QByteArray& aValue, const QDeadlineTimer&) override
    {
        if (FAt >= FScript.size())
            return TGATTStatus::TimedOut;
        // The first byte of each piece gives its length (up to 255 bytes, past the longest answer).
        const qsizetype n = std::min<qsizetype>(uint8_t(FScript.at(FAt)), FScript.size() - FAt - 1);
        aValue = FScript.mid(FAt + 1, n);
        FAt += 1 + n;
        return TGATTStatus::Ok;
    }

private:
    const QByteArray& FScript;
    qsizetype& FAt;
};

class TScriptBackend : public IGATTBackend {
public:
    QByteArray Script;
    qsizetype At = 0;
    bool Available(QString*) override { return true; }
    std::vector<TGATTDeviceInfo> PairedDevices() override
    {
        return {{QStringLiteral("TALVO-012-12345678"), QStringLiteral("00:11:22:33:44:55"), QStringLiteral("script")}};
    }
    std::unique_ptr<IGATTConnection> Connect(const QString&, const QDeadlineTimer&, TGATTStatus* aStatus) override
    {
        if (aStatus)
            *aStatus = TGATTStatus::Ok;
        return std::make_unique<TScriptConnection>(Script, At);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 3)
        return 0;
    static const auto backend = [] {
        auto b = std::make_shared<TScriptBackend>();
        SetGATTBackend(b);
        return b;
    }();
    const uint16_t count = uint16_t(1 + ((aData[0] | (aData[1] << 8)) % 1024));
    const int which = aData[2] % 6;
    backend->Script = QByteArray(reinterpret_cast<const char*>(aData + 3), qsizetype(aSize - 3));
    backend->At = 0;
    // Guard bytes past the buffer catch a judge writing too far.
    std::vector<uint8_t> buf(size_t(count) + 16, 0xA5);
    QString path;
    QString id;
    QByteArray payload(int(count % 8), '\x11');
    switch (which) {
    case 0: { // the rig form's judges, without its lock file
        TBLEChannel channel(QStringLiteral("script"), QString());
        LinkRead(channel, BLEFraming, TFrameContext(), 'I', 0, buf.data(), count);
        break;
    }
    case 1: {
        TBLEChannel channel(QStringLiteral("script"), QString());
        LinkIDRead(channel, BLEFraming, TFrameContext(), id);
        break;
    }
    case 2:
        BLERead("12345678", path, 'D', 0x100, buf.data(), count);
        break;
    case 3:
        BLEWrite("99999999", path, 'I', 0, buf.data(), count);
        break;
    case 4:
        BLEIDRead("12345678", path, id);
        break;
    default:
        BLECommand("12345678", path, 0x56, payload);
        break;
    }
    for (size_t i = count; i < buf.size(); ++i)
        if (buf[i] != 0xA5)
            __builtin_trap();
    return 0;
}
