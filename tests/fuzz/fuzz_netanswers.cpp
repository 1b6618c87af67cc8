// What a network peer sends, through the whole answer path of Ethernet TCP and Wi-Fi: the block
// loop, the framing rows' judges and the splitting into blocks, over a channel that hands out
// the fuzz bytes in pieces as a socket would. No crash, no write past the caller's buffer.

#include "blockloop.h"
#include "tcptransport.h"
#include "wifitransport.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Answers every request with the next piece of the script; nothing more once it is used up.
class TScriptChannel : public ILinkChannel {
public:
    explicit TScriptChannel(const QByteArray& aScript) : FScript(aScript) {}
    QString LockName() const override { return QString(); }
    bool Open() override { return true; }
    void Close() override {}
    bool Send(const QByteArray&) override { return true; }
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete, const QDeadlineTimer&) override
    {
        while (FAt < FScript.size()) {
            // The first byte of each piece is its length, as a socket read may bring any amount.
            const int n = std::min<int>(uint8_t(FScript.at(FAt)) * 8 + 1, int(FScript.size() - FAt - 1));
            aReceived.append(FScript.mid(FAt + 1, std::max(n, 0)));
            FAt += 1 + std::max(n, 0);
            if (aComplete(aReceived))
                return TReceiveStatus::Complete;
        }
        return TReceiveStatus::TimedOut;
    }

private:
    QByteArray FScript;
    qsizetype FAt = 0;
};

TFraming Unpaced(const TFraming& aFraming)
{
    TFraming f = aFraming;
    f.Policy.PauseAfterOpenMs = 0;
    f.Policy.PauseAfterBlockMs = 0;
    f.Policy.PauseBeforeReceiveMs = 0;
    f.Policy.PauseBeforeReceivePerByteMs = 0;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 3)
        return 0;
    const uint16_t count = uint16_t(1 + ((aData[0] | (aData[1] << 8)) % 2048));
    const int which = aData[2] % 4;
    const QByteArray script(reinterpret_cast<const char*>(aData + 3), qsizetype(aSize - 3));
    static const TFraming tcp = Unpaced(TCPFraming);
    static const TFraming wifi = Unpaced(WiFiFraming);
    const TFraming& framing = which < 2 ? tcp : wifi;
    // Guard bytes past the buffer catch a judge writing too far.
    std::vector<uint8_t> buf(size_t(count) + 16, 0xA5);
    TScriptChannel channel(script);
    if (which % 2 == 0) {
        LinkRead(channel, framing, TFrameContext(), 'I', 0, buf.data(), count);
    } else if (which == 1) {
        LinkWrite(channel, framing, TFrameContext(), 'I', 0, buf.data(), count);
    } else {
        QString id;
        LinkIDRead(channel, framing, TFrameContext(), id);
    }
    for (size_t i = count; i < buf.size(); ++i)
        if (buf[i] != 0xA5)
            __builtin_trap();
    return 0;
}
