#include "chartfiles.h"

#include "files.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>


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
    const QString fileName = FileFor(aTime.date());
    const QFileInfo info(fileName);
    QByteArray bytes;
    if (!info.exists() || info.size() == 0)
        bytes = QByteArrayLiteral("\xEF\xBB\xBF") + ChartCsvHeader().toUtf8() + "\r\n";
    bytes += ChartCsvLine(aTime, FOrigin, aValues, locale).toUtf8() + "\r\n";
    // On the disk at each line, a torn line cut off again; a link, FIFO or folder planted under
    // the day's name is refused.
    QString error;
    if (AppendOwnFile(fileName, bytes, &error, true))
        return true;
    if (aError) {
        const QString prefix = WriteFileErrorText(fileName, QString());
        *aError = QStringLiteral("Не удалось записать данные графика в файл %1: %2")
                      .arg(QDir::toNativeSeparators(fileName), error.startsWith(prefix) ? error.mid(prefix.size()) : error);
    }
    return false;
}
