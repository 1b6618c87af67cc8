/*
 * Adapts a shared TSimRig to the simulator core's device interface. Reads and writes go straight
 * to the rig. Identification falls back to the rig's text in Windows-1251. The answer plan turns
 * silent while the rig is out of connection.
 */
#include "rigdevice.h"

#include "textcodec.h"

TSimRigDevice::TSimRigDevice(std::shared_ptr<TSimRig> aRig) : FRig(std::move(aRig))
{
    // Replacing a null rig keeps FRig non-null for every other method.
    if (!FRig)
        FRig = std::make_shared<TSimRig>();
}

QByteArray TSimRigDevice::Identification() const
{
    // A text set on the device (qrmtool sim --id) wins over the rig's own.
    const QByteArray own = TSimDeviceBase::Identification();
    if (!own.isEmpty())
        return own;
    QString id;
    // Out of connection, IDRead leaves id empty, so an empty text is returned.
    FRig->IDRead(id);
    return ToCp1251(id);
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
    TSimAnswerPlan plan = TSimDeviceBase::PlanAnswer();
    if (FRig->OutOfConnection())
        plan.Mode = TSimAnswerMode::Silent;
    return plan;
}
