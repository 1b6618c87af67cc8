#pragma once
// The emulation kind: a device-protocol terminal whose "device" is a rig simulator running in this
// process, so the program can be tried without a rig. Its four settings shape the simulated rig.

#include "talvoterminals.h"

#include <memory>
#include <mutex>

class TSimRig;

class TCommunicationTerminalEmulation : public TCommunicationTerminalTalvo {
public:
    bool EmulateZephyrOutOfConnect = false; // the control block does not answer
    bool EmulateBreezeOutOfConnect = false; // error bit 5, Breeze values invalid
    uint32_t ConfigurationWord = 0;         // initial configuration word of the simulated block
    uint32_t ErrorWord = 0;                 // error bits that are always set

    TCommunicationTerminalEmulation();
    ~TCommunicationTerminalEmulation() override;

    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    void Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const override;
    void Load(const TCustomIniFile& aCustomIniFile, const QString& aSection) override;
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;
    static TCommunicationTerminalClass StaticClass();

    // The simulated rig has no link to hold: an operation's calls are the terminal's own.
    PTalvoOperation BeginOperation() override;
    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) override;
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override;
    TExchangeResult IDRead(QString& aIDString) override;

    // The simulated rig, created on first use from the settings as they are then (later changes
    // of the fields do not reach it; a new terminal object starts a new rig).
    std::shared_ptr<TSimRig> Simulator();

protected:
    bool MakeExchangeInterface(TExchangeInterface&) const override { return false; }

private:
    std::shared_ptr<TSimRig> Prepare();
    std::mutex FLock;
    std::shared_ptr<TSimRig> FSimulator;
};
