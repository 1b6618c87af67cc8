/*
 * Implements the device side of the serial framings. Feed gathers received bytes, cuts them into
 * frames and passes each complete, checksum-valid one to HandleFrame, which records it, finds who
 * answers (through the line in the text framing, the single device in the binary one), calls
 * PlanAnswer once and runs the read, write, identification or command on the device. The recorder
 * and the RS-485 box each guard their own state with a mutex, and the box routes by the output
 * last selected through a write to its own register.
 */
#include "simframing.h"

#include "frames.h"

using namespace frames;

// ---- recorder ----------------------------------------------------------------------------------

void TSimRecorder::Add(const TSimRequest& aRequest)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Total counts every request, even with FKeep 0 where nothing is stored; at capacity the
    // oldest entry is dropped first.
    ++FTotal;
    if (FKeep == 0)
        return;
    if (FRequests.size() >= FKeep)
        FRequests.pop_front();
    FRequests.push_back(aRequest);
    // The timestamp is set on the stored copy, not on the caller's request.
    FRequests.back().At = std::chrono::steady_clock::now();
}

std::vector<TSimRequest> TSimRecorder::Requests() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return {FRequests.begin(), FRequests.end()};
}

size_t TSimRecorder::Total() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FTotal;
}

void TSimRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FRequests.clear();
    FTotal = 0;
}

// ---- lines -------------------------------------------------------------------------------------

ISimDevice* TSimSingleLine::Route(uint16_t aNet)
{
    // The broadcast 0xFFFF or the device's own address reaches it; any other address gets no
    // device and so no answer.
    if (FDevice && (aNet == 0xFFFF || aNet == FDevice->NetAddress()))
        return FDevice.get();
    return nullptr;
}

ISimDevice* TSimBusLine::Route(uint16_t aNet)
{
    // The first matching device wins, so the broadcast reaches only the first device added.
    for (const auto& d : FDevices)
        if (aNet == 0xFFFF || aNet == d->NetAddress())
            return d.get();
    return nullptr;
}

class TSimRS485Box::Box : public TSimDeviceBase {
public:
    Box() { SetNetAddress(0xFFFE); SetIdentification("RS-485 BOX"); }
    bool Read(char aMem, uint32_t aAddr, uint8_t* aData, int aCount) override
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // Only a single byte at 'R' address 0 is the box's register; anything else is refused.
        // Reading returns the last accepted selection byte, 0 before any.
        if (aMem != 'R' || aAddr != 0 || aCount != 1)
            return false;
        aData[0] = FLast;
        return true;
    }
    bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, int aCount) override
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (aMem != 'R' || aAddr != 0 || aCount != 1)
            return false;
        const uint8_t b = aData[0];
        int output = 0;
        // Example: 0xF3 selects output 4, 0xEA output 11.
        if (b >= 0xF0 && b <= 0xF7)
            output = b - 0xF0 + 1;
        else if (b >= 0xE8 && b <= 0xEF)
            output = b - 0xE8 + 9;
        // Every byte written is kept, even one that selects nothing; such a write is refused and
        // leaves the current selection as it was.
        FSelections.push_back(b);
        if (!output)
            return false;
        FLast = b;
        FSelected = output;
        return true;
    }
    int Selected() const { std::lock_guard<std::mutex> lock(FMutex); return FSelected; }
    std::vector<uint8_t> Selections() const { std::lock_guard<std::mutex> lock(FMutex); return FSelections; }

private:
    uint8_t FLast = 0;
    int FSelected = 0;
    std::vector<uint8_t> FSelections;
};

TSimRS485Box::TSimRS485Box() : FBox(std::make_shared<Box>()) {}

void TSimRS485Box::Attach(int aOutput, std::shared_ptr<ISimDevice> aDevice)
{
    if (aOutput >= 1 && aOutput <= 16)
        FOutputs[aOutput - 1] = std::move(aDevice);
}

ISimDevice* TSimRS485Box::Route(uint16_t aNet)
{
    // The box itself answers 0xFFFE whatever output is selected.
    if (aNet == 0xFFFE)
        return FBox.get();
    // Only the selected output is reachable; before a valid selection every other address goes
    // unanswered.
    const int selected = FBox->Selected();
    if (selected < 1)
        return nullptr;
    ISimDevice* d = FOutputs[selected - 1].get();
    if (d && (aNet == 0xFFFF || aNet == d->NetAddress()))
        return d;
    return nullptr;
}

int TSimRS485Box::SelectedOutput() const { return FBox->Selected(); }

std::vector<uint8_t> TSimRS485Box::Selections() const { return FBox->Selections(); }

// ---- text framing ------------------------------------------------------------------------------

namespace {

bool ParseHexField(const QByteArray& aText, int aFrom, int aDigits, uint32_t& aValue)
{
    // Upper-case hex digits only; a lower-case digit or a field running past the end fails.
    if (aFrom + aDigits > aText.size())
        return false;
    aValue = 0;
    for (int i = 0; i < aDigits; ++i) {
        const char c = aText.at(aFrom + i);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        aValue = (aValue << 4) | uint32_t(d);
    }
    return true;
}

QByteArray FinishAnswer(const QByteArray& aBody, TSimAnswerMode aMode)
{
    QByteArray sum = TextChecksumHex(aBody);
    if (aMode == TSimAnswerMode::BadChecksum)
        sum = QByteArray::number((TextChecksum(aBody) + 1) & 0xFF, 16).toUpper().rightJustified(2, '0');
    else if (aMode == TSimAnswerMode::LowerCaseChecksum)
        sum = sum.toLower();
    return aBody + sum + '\r';
}

} // namespace

TSimTextFraming::TSimTextFraming(std::shared_ptr<ISimLine> aLine, std::shared_ptr<TSimRecorder> aRecorder)
    : FLine(std::move(aLine)), FRecorder(std::move(aRecorder))
{
}

void TSimTextFraming::Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers)
{
    FBuffer.append(aBytes);
    for (;;) {
        // Bytes before the first '$' are noise and are discarded; with no '$' the whole buffer
        // goes.
        const qsizetype start = FBuffer.indexOf('$');
        if (start < 0) {
            FBuffer.clear();
            return;
        }
        if (start > 0)
            FBuffer.remove(0, start);
        const qsizetype cr = FBuffer.indexOf('\r');
        if (cr < 0) {
            // Without a carriage return the frame waits for the next call, unless it has outgrown
            // any request, when the buffer is dropped to resynchronise.
            if (FBuffer.size() > 4096) // no request is this long: resynchronise
                FBuffer.clear();
            return;
        }
        const QByteArray frame = FBuffer.left(cr);
        FBuffer.remove(0, cr + 1);
        // A "$" inside means the start of the frame was lost: take the last one.
        const qsizetype last = frame.lastIndexOf('$');
        // The carriage return is already consumed, so a frame that fails below does not block the
        // next one.
        HandleFrame(frame.mid(last), aAnswers);
    }
}

void TSimTextFraming::HandleFrame(const QByteArray& aFrame, std::vector<TSimAnswer>& aAnswers)
{
    // Seven characters is the least a frame holds: '$', four net digits and two checksum digits;
    // the last two are the checksum of everything before them.
    if (aFrame.size() < 7)
        return;
    const QByteArray body = aFrame.left(aFrame.size() - 2);
    if (aFrame.right(2) != TextChecksumHex(body))
        return; // a garbled request gets no answer, like on a real line
    uint32_t net = 0;
    if (!ParseHexField(body, 1, 4, net))
        return;
    const QByteArray rest = body.mid(5);

    TSimRequest req;
    req.Raw = aFrame + '\r';
    req.Net = uint16_t(net);
    uint32_t addr = 0, count = 0;
    // A read is "R", area, four address digits and two count digits, exactly 8 characters; a write
    // adds 2*count hex digits. A write whose data length disagrees with its count falls through to
    // a command, as does anything other than "IR".
    if (rest.size() == 8 && rest.at(0) == 'R' && ParseHexField(rest, 2, 4, addr) && ParseHexField(rest, 6, 2, count)) {
        req.Kind = 'R';
    } else if (rest.size() >= 8 && rest.at(0) == 'W' && ParseHexField(rest, 2, 4, addr) &&
               ParseHexField(rest, 6, 2, count) && rest.size() == 8 + 2 * int(count)) {
        req.Kind = 'W';
    } else if (rest == "IR") {
        req.Kind = 'I';
    } else {
        req.Kind = 'C';
        req.Command = rest;
    }
    if (req.Kind == 'R' || req.Kind == 'W') {
        req.Mem = rest.at(1);
        req.Addr = addr;
        req.Count = int(count);
    }
    // Recorded once checksum and address parse, before routing, so requests no device answers are
    // recorded too.
    if (FRecorder)
        FRecorder->Add(req);

    ISimDevice* device = FLine ? FLine->Route(req.Net) : nullptr;
    if (!device)
        return;
    // Called only for a routed request, so counted faults are spent per request the device
    // actually hears.
    const TSimAnswerPlan plan = device->PlanAnswer();
    if (plan.Mode == TSimAnswerMode::Silent)
        return;

    // Six characters after the mark: the address and the command letters, echoed.
    const QByteArray echo = body.mid(1, 4) + rest.left(2).leftJustified(2, ' ');
    QByteArray answer;
    bool refused = plan.Mode == TSimAnswerMode::Refuse;
    if (!refused) {
        switch (req.Kind) {
        case 'R': {
            QByteArray data(int(count), '\0');
            refused = !device->Read(req.Mem, addr, reinterpret_cast<uint8_t*>(data.data()), int(count));
            answer = "!" + echo + data.toHex().toUpper();
            break;
        }
        case 'W': {
            QByteArray data(int(count), '\0');
            ParseHexPairs(rest.constData() + 8, 2 * int(count), reinterpret_cast<uint8_t*>(data.data()));
            refused = !device->Write(req.Mem, addr, reinterpret_cast<const uint8_t*>(data.constData()), int(count));
            answer = "!" + echo;
            break;
        }
        case 'I':
            answer = "!" + echo + device->Identification();
            break;
        default: {
            // The whole text after the address goes to Command, so "DW" reaches
            // TSimDeviceBase::Command.
            const std::optional<QByteArray> reply = device->Command(rest);
            refused = !reply;
            answer = "!" + echo + reply.value_or(QByteArray());
            break;
        }
        }
    }
    // Both a device refusal and the Refuse fault give "?" with the echo and no data.
    if (refused)
        answer = "?" + echo;
    aAnswers.push_back({FinishAnswer(answer, plan.Mode), plan.DelayMs});
}

// ---- "!"-framing -------------------------------------------------------------------------------

TSimBangFraming::TSimBangFraming(std::shared_ptr<ISimDevice> aDevice, std::shared_ptr<TSimRecorder> aRecorder)
    : FDevice(std::move(aDevice)), FRecorder(std::move(aRecorder))
{
}

void TSimBangFraming::Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers)
{
    FBuffer.append(aBytes);
    for (;;) {
        const qsizetype start = FBuffer.indexOf('!');
        if (start < 0) {
            FBuffer.clear();
            return;
        }
        if (start > 0)
            FBuffer.remove(0, start);
        // Byte 1 is the length of the whole frame, mark and checksum included; below 9 it cannot
        // hold the eight header bytes plus checksum, so only the mark is dropped and scanning
        // resumes.
        if (FBuffer.size() < 2)
            return;
        const int length = static_cast<uint8_t>(FBuffer.at(1));
        if (length < 9) { // not a request: look for the next mark
            FBuffer.remove(0, 1);
            continue;
        }
        if (FBuffer.size() < length)
            return;
        const QByteArray frame = FBuffer.left(length);
        // On a mismatch only the '!' is dropped, so a real frame starting later inside these bytes
        // can still be found.
        if (static_cast<uint8_t>(frame.back()) != BinaryChecksum(frame, 2, length - 2)) {
            FBuffer.remove(0, 1);
            continue;
        }
        FBuffer.remove(0, length);
        HandleFrame(frame, aAnswers);
    }
}

void TSimBangFraming::HandleFrame(const QByteArray& aFrame, std::vector<TSimAnswer>& aAnswers)
{
    // Layout: bytes 2..5 the little-endian address, byte 6 the command, byte 7 the count, data
    // from byte 8.
    const uint8_t cmd = static_cast<uint8_t>(aFrame.at(6));
    const int count = static_cast<uint8_t>(aFrame.at(7));
    TSimRequest req;
    req.Raw = aFrame;
    req.Addr = GetLE32(aFrame, 2);
    req.Count = count;
    ClassifyBinaryCommand(cmd, req);
    // A write must be exactly eight header bytes, count data bytes and the checksum; otherwise it
    // is recorded and answered as a command carrying its code.
    if (req.Kind == 'W' && aFrame.size() != count + 9) { // not a whole write: taken as a command
        req.Kind = 'C';
        req.Mem = 0;
        req.Command = QByteArray(1, char(cmd));
    }
    if (FRecorder)
        FRecorder->Add(req);
    const TSimAnswerPlan plan = FDevice->PlanAnswer();
    if (plan.Mode == TSimAnswerMode::Silent)
        return;

    bool ok = plan.Mode != TSimAnswerMode::Refuse;
    QByteArray payload;
    if (ok) {
        switch (req.Kind) {
        case 'R':
            payload = QByteArray(count, '\0');
            ok = FDevice->Read(req.Mem, req.Addr, reinterpret_cast<uint8_t*>(payload.data()), count);
            break;
        case 'W':
            ok = FDevice->Write(req.Mem, req.Addr, reinterpret_cast<const uint8_t*>(aFrame.constData()) + 8, count);
            break;
        case 'I':
            payload = FDevice->Identification() + '\0';
            break;
        default: {
            const auto reply = FDevice->BinaryCommand(cmd, aFrame.mid(8, count));
            ok = reply.has_value();
            payload = reply.value_or(QByteArray());
            break;
        }
        }
    }
    QByteArray answer;
    answer.append('!');
    // Answer: '!', status 0 for success or 1 for refusal, the echoed command, the payload only on
    // success, then the checksum; BadChecksum adds one to it and the lower-case mode has no effect
    // here.
    answer.append(char(ok ? 0 : 1));
    answer.append(char(cmd));
    if (ok)
        answer.append(payload);
    uint8_t sum = BinaryChecksum(answer, 2, int(answer.size()) - 1);
    if (plan.Mode == TSimAnswerMode::BadChecksum)
        ++sum;
    answer.append(char(sum));
    aAnswers.push_back({answer, plan.DelayMs});
}

void ClassifyBinaryCommand(uint8_t aCommand, TSimRequest& aRequest)
{
    static const char letters[] = "RFIPD";
    if (aCommand == CmdIdentification) {
        aRequest.Kind = 'I';
    } else if ((aCommand & 0x80) && (aCommand & 0x7F) <= 4) {
        aRequest.Kind = 'R';
        aRequest.Mem = letters[aCommand & 0x7F];
    } else if (aCommand <= 4) {
        aRequest.Kind = 'W';
        aRequest.Mem = letters[aCommand];
    } else {
        aRequest.Kind = 'C';
        aRequest.Command = QByteArray(1, char(aCommand));
    }
}
