// The session's reads that leave its calibration alone: the as-found calibration, the
// identification, the read-back of a write.
#include "fitwellsession.h"

#include "exchange.h"
#include "fitwellerrors.h"
#include "operation.h"
#include "sessionoperation.h"

#include <memory>

void TFitwellSession::ReadCalibInto(TCalib& aCalib)
{
    // ReadFromDevice fills FCalib and sets the number it reads: both are put back, whatever happens.
    struct TRestore {
        TFitwellSession& Session;
        TCalib Calib;
        QString TechNumber;
        ~TRestore()
        {
            std::swap(Session.FCalib, Calib);
            if (Session.FTechNumber != TechNumber)
                Session.SetTechNumber(TechNumber);
        }
    } restore{*this, TCalib(), FTechNumber};
    restore.Calib.SizeToScheme(FQScheme);
    std::swap(FCalib, restore.Calib);
    const TOperationScope operation(*this);
    if (!ReadFromDevice())
        throw EAbort(); // reported
    // The date of the instrument's last write goes with its calibration: a write-back restores it.
    const auto& stamp = FQScheme.FWriteDateTimeParameter;
    const qsizetype size = stamp.FPresent ? stamp.NowData().size() : 0;
    if (size > 0 && stamp.FAddr >= 0) {
        QByteArray data(size, '\0');
        Begin(QStringLiteral("Чтение (Метка времени)"));
        const bool ok = Read('I', uint32_t(stamp.FAddr), data.data(), uint16_t(size));
        End(ok, QStringLiteral("Чтение метки времени: %1").arg(ResultText(ok)));
        if (!ok)
            throw EAbort();
        FCalib.FDeviceStamp = data;
    }
    aCalib = FCalib;
    aCalib.FFilePath.clear();
    aCalib.FChanged = false;
}

QString TFitwellSession::ReadIdentification()
{
    const TOperationScope operation(*this);
    Begin(QStringLiteral("Чтение ID прибора"));
    QString id;
    FLastExchange = FOperation->IDRead(id);
    End(FLastExchange.Ok(), QStringLiteral("Чтение ID прибора: %1").arg(ResultText(FLastExchange.Ok())));
    if (!FLastExchange.Ok())
        throw EAbort();
    return id;
}

bool TFitwellSession::ReadBackLastWrite(std::vector<QByteArray>& aRead)
{
    const TOperationScope operation(*this);
    Begin(QStringLiteral("Проверка записи"));
    aRead.clear();
    // Neighbouring blocks of one area are read together (the point table in a few frames).
    size_t i = 0;
    const size_t n = FLastWritten.size();
    while (i < n) {
        size_t end = i + 1;
        qsizetype length = FLastWritten[i].Bytes.size();
        while (end < n && FLastWritten[end].Mem == FLastWritten[i].Mem
               && FLastWritten[end].Addr == FLastWritten[i].Addr + uint32_t(length)
               && length + FLastWritten[end].Bytes.size() <= 0x4000) {
            length += FLastWritten[end].Bytes.size();
            ++end;
        }
        Status(QStringLiteral("Проверка записи: %1/%2").arg(end).arg(n));
        if (FCancelRequested && FCancelRequested()) {
            End(false, QStringLiteral("Проверка записи прервана"));
            return false;
        }
        QByteArray data(length, '\0');
        if (!Read(FLastWritten[i].Mem, FLastWritten[i].Addr, data.data(), uint16_t(length))) {
            End(false, QStringLiteral("Чтение для проверки записи: %1").arg(ResultText(false)));
            return false;
        }
        qsizetype offset = 0;
        for (size_t k = i; k < end; ++k) {
            aRead.push_back(data.mid(offset, FLastWritten[k].Bytes.size()));
            offset += FLastWritten[k].Bytes.size();
        }
        i = end;
    }
    End(true, QStringLiteral("Чтение для проверки записи: %1").arg(ResultText(true)));
    return true;
}
