#include "calibreportdata.h"

#include "files.h"
#include "calibrecords.h"
#include "fitwellsession.h"
#include "identification.h"
#include "writesettings.h"

#include <QCryptographicHash>
#include <QFileInfo>

void SetReportIdentification(TCalibReportData& aData, const QString& aIdentification)
{
    aData.Identification = aIdentification.trimmed();
    aData.DeviceName = IDDeviceName(aData.Identification);
    aData.Version = IDVersion(aData.Identification);
}

QString FileSha256(const QString& aFile)
{
    QByteArray bytes;
    if (aFile.isEmpty() || !ReadWholeFile(aFile, bytes))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString ReportPathRefusal(const QString& aFile)
{
    if (aFile.trimmed().isEmpty())
        return QStringLiteral("Не указан файл отчёта (/report:ФАЙЛ.pdf)!");
    const QFileInfo info(aFile);
    if (info.isDir())
        return QStringLiteral("Отчёт не может быть записан в \"%1\": это папка!").arg(aFile);
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("Отчёт не может быть записан в \"%1\": нет папки \"%2\"!").arg(aFile, folder.filePath());
    if (!folder.isWritable() || (info.exists() && !info.isWritable()))
        return QStringLiteral("Отчёт не может быть записан в \"%1\": нет прав на запись!").arg(aFile);
    return {};
}

TCalibReportData ReportDataFromSession(const TFitwellSession& aSession, const QString& aCalibFile, bool aWithLog)
{
    TCalibReportData data;
    const TWriteSettings settings = TWriteSettings::Load();
    data.Scheme = aSession.FQScheme;
    data.TechNumber = aSession.TechNumber();
    data.When = QDateTime::currentDateTime();
    data.Operator = FitwellUserName();
    data.ReferenceStandard = settings.ReferenceStandard;
    data.Conditions = settings.Conditions;
    data.Calib = aSession.FCalib;
    data.CalibFile = aCalibFile;
    data.Tolerance = TCheckTolerance::Parse(aSession.FCalib.FCheckTolerance);
    if (!data.Tolerance)
        data.Tolerance = ReadCheckTolerance(aSession.FQScheme, aCalibFile);
    if (!data.Tolerance)
        data.Tolerance = TCheckTolerance::Parse(settings.Tolerance);
    if (aWithLog) {
        const QList<QStringList> entries = WriteLogEntries(aSession.FQScheme.GetReportFile(aSession.TechNumber()));
        if (!entries.isEmpty())
            data.WriteLogEntry = entries.last();
    }
    return data;
}
