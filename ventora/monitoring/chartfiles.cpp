#include "chartfiles.h"

#include <QDir>
#include <QFile>

#include <cmath>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

QString ChartCsvHeader()
{
    QString line = QStringLiteral("Время;Относительное время");
    for (const TChartSeriesInfo& s : ChartSeriesTable())
        line += QLatin1Char(';') + s.Title;
    return line;
}

QString ChartCsvLine(const QDateTime& aTime, double aOriginSeconds, const TChartRow& aValues, const QLocale& aLocale)
{
    const double seconds = double(aTime.toMSecsSinceEpoch()) / 1000.0;
    QString line = aTime.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz")) + QLatin1Char(';') +
                   FormatElapsed(qint64(std::trunc(seconds - aOriginSeconds)));
    for (const double v : aValues) {
        line += QLatin1Char(';');
        if (!std::isnan(v))
            line += aLocale.toString(v, 'f', 3);
    }
    return line;
}

QByteArray ChartCsv(const std::vector<double>& aTimes, const std::vector<TChartRow>& aRows, const QLocale& aLocale)
{
    QLocale locale = aLocale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = ChartCsvHeader() + QStringLiteral("\r\n");
    const double origin = aTimes.empty() ? 0 : aTimes.front();
    for (size_t i = 0; i < aTimes.size() && i < aRows.size(); ++i) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(aTimes[i] * 1000.0)));
        text += ChartCsvLine(t, origin, aRows[i], locale) + QStringLiteral("\r\n");
    }
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

TChartRecorder::TChartRecorder(QString aFolder) : FFolder(std::move(aFolder))
{
    if (!FFolder.isEmpty() && !FFolder.endsWith(QLatin1Char('/')))
        FFolder += QLatin1Char('/');
}

QString TChartRecorder::FileFor(const QDate& aDate) const
{
    return FFolder + QStringLiteral("chart-%1.csv").arg(aDate.toString(QStringLiteral("yyyyMMdd")));
}

bool TChartRecorder::Append(const QDateTime& aTime, const TChartRow& aValues, QString* aError)
{
    const double seconds = double(aTime.toMSecsSinceEpoch()) / 1000.0;
    if (FOrigin < 0)
        FOrigin = seconds;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QFile file(FileFor(aTime.date()));
    QByteArray bytes;
    const bool fresh = !file.exists() || file.size() == 0;
    if (fresh)
        bytes = QByteArrayLiteral("\xEF\xBB\xBF") + ChartCsvHeader().toUtf8() + "\r\n";
    bytes += ChartCsvLine(aTime, FOrigin, aValues, locale).toUtf8() + "\r\n";
    if (!QDir().mkpath(FFolder) || !file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (aError)
            *aError = QStringLiteral("Не удалось записать данные графика в файл %1: %2")
                          .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        return false;
    }
    const qint64 before = file.size();
    bool ok = file.write(bytes) == bytes.size() && file.flush();
#ifdef Q_OS_UNIX
    // On the disk, not only in the system's cache: a power cut keeps every poll written.
    ok = ok && ::fsync(file.handle()) == 0;
#endif
    // A torn line (full disk) is cut off again, so the next poll starts a clean line.
    if (!ok && !file.isSequential())
        file.resize(before);
    if (!ok && aError)
        *aError = QStringLiteral("Не удалось записать данные графика в файл %1: %2")
                      .arg(QDir::toNativeSeparators(file.fileName()),
                           file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("ошибка записи"));
    return ok;
}
