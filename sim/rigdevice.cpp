#include "rigdevice.h"

#include "textcodec.h"

TSimRigDevice::TSimRigDevice(std::shared_ptr<TSimRig> aRig) : FRig(std::move(aRig))
{
    if (!FRig)
        FRig = std::make_shared<TSimRig>();
}

QByteArray TSimRigDevice::Identification() const
{
    // A text set on the device (qrmtool sim --id) wins over the rig's own.
    const QByteArray LOwn = TSimDeviceBase::Identification();
    if (!LOwn.isEmpty())
        return LOwn;
    QString LID;
    FRig->IDRead(LID);
    return ToCp1251(LID);
}

bool TSimRigDevice::Read(char aMem, uint32_t aAddr, uint8_t* aData, int aCount)
{
    return aCount > 0 && FRig->Read(aMem, aAddr, aData, static_cast<uint32_t>(aCount));
}

bool TSimRigDevice::Write(char aMem, uint32_t aAddr, const uint8_t* aData, int aCount)
{
    return aCount > 0 && FRig->Write(aMem, aAddr, aData, static_cast<uint32_t>(aCount));
}

TSimAnswerPlan TSimRigDevice::PlanAnswer()
{
    TSimAnswerPlan LPlan = TSimDeviceBase::PlanAnswer();
    if (FRig->OutOfConnection())
        LPlan.Mode = TSimAnswerMode::Silent;
    return LPlan;
}
