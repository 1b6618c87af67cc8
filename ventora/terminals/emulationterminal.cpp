/*
 * Runs the device protocol against a simulated rig in this process instead of over a link. Save
 * and Load store the four settings after the base terminal's keys. Prepare builds the simulator
 * once, under FLock, from the settings as they are at that moment, and hands out the same shared
 * instance from then on. Read, Write and IDRead each go through Prepare and turn the simulator's
 * answer into either success or a no-answer failure. BeginOperation returns an operation that
 * simply calls back into those three methods.
 */
#include "emulationterminal.h"

#include "inifile.h"
#include "rigsimulator.h"

TCommunicationTerminalEmulation::TCommunicationTerminalEmulation() = default;
TCommunicationTerminalEmulation::~TCommunicationTerminalEmulation() = default;

TCommunicationTerminalClass TCommunicationTerminalEmulation::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalEmulation>("TCommunicationTerminalEmulation",
                                                           "Эмуляция блока управления");
}

void TCommunicationTerminalEmulation::Save(TCustomIniFile& aIni, const QString& aSection) const
{
    TCommunicationTerminal::Save(aIni, aSection);
    aIni.WriteBool(aSection, QStringLiteral("EmulateZephyrOutOfConnect"), EmulateZephyrOutOfConnect);
    aIni.WriteBool(aSection, QStringLiteral("EmulateBreezeOutOfConnect"), EmulateBreezeOutOfConnect);
    aIni.WriteInteger(aSection, QStringLiteral("ConfigurationWord"), static_cast<int>(ConfigurationWord));
    aIni.WriteInteger(aSection, QStringLiteral("ErrorWord"), static_cast<int>(ErrorWord));
}

void TCommunicationTerminalEmulation::Load(const TCustomIniFile& aIni, const QString& aSection)
{
    TCommunicationTerminal::Load(aIni, aSection);
    // Each read takes the field's current value as its default, so a key missing from the section
    // leaves that setting as it was.
    EmulateZephyrOutOfConnect =
        aIni.ReadBool(aSection, QStringLiteral("EmulateZephyrOutOfConnect"), EmulateZephyrOutOfConnect);
    EmulateBreezeOutOfConnect =
        aIni.ReadBool(aSection, QStringLiteral("EmulateBreezeOutOfConnect"), EmulateBreezeOutOfConnect);
    ConfigurationWord = static_cast<uint32_t>(
        aIni.ReadInteger(aSection, QStringLiteral("ConfigurationWord"), static_cast<int>(ConfigurationWord)));
    ErrorWord = static_cast<uint32_t>(
        aIni.ReadInteger(aSection, QStringLiteral("ErrorWord"), static_cast<int>(ErrorWord)));
}

std::shared_ptr<TSimRig> TCommunicationTerminalEmulation::Prepare()
{
    // The lock makes concurrent first calls agree on one simulator; without it, two threads could
    // each build one, and their calls would reach different rigs.
    std::lock_guard guard(FLock);
    if (!FSimulator) {
        auto simulator = std::make_shared<TSimRig>();
        simulator->SetConfigurationWord(ConfigurationWord);
        simulator->SetForcedErrorBits(ErrorWord);
        simulator->SetBreezeOutOfConnection(EmulateBreezeOutOfConnect);
        simulator->SetOutOfConnection(EmulateZephyrOutOfConnect);
        FSimulator = simulator;
    }
    return FSimulator;
}

std::shared_ptr<TSimRig> TCommunicationTerminalEmulation::Simulator()
{
    return Prepare();
}

namespace {

// The emulated rig only ever stays silent (out of connection) or answers.
TExchangeResult Answered(bool aAnswered) { return aAnswered ? TExchangeResult() : ExchangeFail(TExchangeFailure::NoAnswer); }

class TCallByCall final : public ITalvoOperation {
public:
    // Holds only a reference, so the terminal must outlive every operation it hands out.
    explicit TCallByCall(ICommunicationTerminalTalvo& aTerminal) : FTerminal(aTerminal) {}
    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) override
    {
        return FTerminal.Read(aMem, aAddr, aData, aCount);
    }
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override
    {
        return FTerminal.Write(aMem, aAddr, aData, aCount);
    }
    TExchangeResult IDRead(QString& aIDString) override { return FTerminal.IDRead(aIDString); }

private:
    ICommunicationTerminalTalvo& FTerminal;
};

} // namespace

PTalvoOperation TCommunicationTerminalEmulation::BeginOperation()
{
    // Each call of the returned operation is a separate terminal call, so nothing is opened or
    // locked for the operation as a whole.
    return std::make_unique<TCallByCall>(*this);
}

TExchangeResult TCommunicationTerminalEmulation::Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount)
{
    // Prepare creates the simulator on the first call of any of the three kinds. The simulator's
    // result, taken as true or false, chooses between success and NoAnswer.
    return Answered(Prepare()->Read(aMem, aAddr, aData, aCount));
}

TExchangeResult TCommunicationTerminalEmulation::Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount)
{
    return Answered(Prepare()->Write(aMem, aAddr, aData, aCount));
}

TExchangeResult TCommunicationTerminalEmulation::IDRead(QString& aIDString)
{
    aIDString.clear();
    return Answered(Prepare()->IDRead(aIDString));
}
