#pragma once
// The simulated rig as a device of the simulator core, so every framing of sim/ serves it
// (`qrmtool sim --rig` puts it on a pty). "Out of connection" makes it silent.

#include "rigsimulator.h"
#include "simdevice.h"

#include <memory>

class TSimRigDevice : public TSimDeviceBase {
public:
    explicit TSimRigDevice(std::shared_ptr<TSimRig> aRig = std::make_shared<TSimRig>());

    std::shared_ptr<TSimRig> Rig() const { return FRig; }

    QByteArray Identification() const override; // Windows-1251, as a device sends it
    bool Read(char aMem, uint32_t aAddr, uint8_t* aData, int aCount) override;
    bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, int aCount) override;
    TSimAnswerPlan PlanAnswer() override;

private:
    std::shared_ptr<TSimRig> FRig;
};
