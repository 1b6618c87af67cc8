/*
 * Builds the calibration report as HTML, lays it out on A4 sheets and writes it as a PDF.
 * CalibReportHtml assembles the header, the standards, a chart placeholder and the later sections,
 * separated by kSection markers. PaintCalibReport turns each section into its own QTextDocument
 * stacked on one tall strip. It records where blocks and table headers lie, cuts the strip into
 * sheets, and draws each sheet with a repeated table header and a footer. CalibReportPdf runs this
 * on an in-memory PDF/A writer, and WriteNumberedCalibReportPdf checks refusals, takes a report
 * number, writes the file and records the issued number, in that order.
 */
#include "calibreport.h"

#include "calibcompare.h"
#include "certificate.h"
#include "reportnumber.h"
#include "calibreportchart.h"
#include "files.h"
#include "qrmversion.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QTextDocument>
#include <QTextObjectInterface>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {
// The only font family the report uses; CalibReportFontRefusal checks that it is installed before
// any report is built.
const QString kFontFamily = QStringLiteral("DejaVu Sans");
// The object type under which TChartObject is registered; the placeholder character in the chart
// paragraph is given this type after parsing.
constexpr int kChartObject = QTextFormat::UserObject + 1;

QString Esc(const QString& aText)
{
    return aText.toHtmlEscaped();
}

// Blank or whitespace-only text prints as a dash; any other text is escaped but kept untrimmed.
QString Or(const QString& aText)
{
    return aText.trimmed().isEmpty() ? QStringLiteral("—") : Esc(aText);
}

// Non-finite values print as a dash. For example, −0.004 at 2 decimals: round(−0.4) is zero, so
// 0.0 is formatted in place of a negative zero.
QString Num(double aValue, int aDecimals)
{
    if (!std::isfinite(aValue))
        return QStringLiteral("—");
    // A value that rounds to zero is 0, never "-0,00".
    const double rounded = std::round(aValue * std::pow(10.0, aDecimals));
    return LocaleFixed(rounded == 0 ? 0.0 : aValue, aDecimals);
}

// A value read from the instrument that is no number: the bytes it holds.
QString Held(double aValue, const QByteArray& aRaw, int aDecimals)
{
    // Only a non-finite value with stored raw bytes shows those bytes, as upper-case hex separated
    // by spaces; a finite value, or one without bytes, goes through Num.
    if (!std::isfinite(aValue) && !aRaw.isEmpty())
        return QStringLiteral("не число (байты %1)").arg(QString::fromLatin1(aRaw.toHex(' ').toUpper()));
    return Num(aValue, aDecimals);
}

QString Unit(const QString& aName, const QString& aSymbol)
{
    // When a symbol exists it follows the name after a comma; both parts are escaped.
    return aSymbol.isEmpty() ? Esc(aName) : QStringLiteral("%1, %2").arg(Esc(aName), Esc(aSymbol));
}

QString PassText(const TPointDeviation& aDeviation)
{
    // With no verdict, a check point that has no curve is reported as off the curve, and any other
    // point gets an empty cell.
    if (!aDeviation.Pass)
        return aDeviation.Check && !aDeviation.HasCurve ? QStringLiteral("вне кривой") : QString();
    return *aDeviation.Pass ? QStringLiteral("<span style='color:#008c3c'>годна</span>")
                            : QStringLiteral("<b style='color:#d21e1e'>не годна</b>");
}

// Draws the chart where the document holds its object character.
class TChartObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // Keeps a reference to the report data, so that data must outlive the object; the size is
    // fixed by the caller and returned for every placement.
    TChartObject(const TCalibReportData& aData, QSizeF aSize) : FData(aData), FSize(aSize) {}
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat&) override { return FSize; }
    void drawObject(QPainter* aPainter, const QRectF& aRect, QTextDocument* aDocument, int, const QTextFormat&) override
    {
        // Chart text uses the document's default font at 85 % of its size.
        QFont font = aDocument->defaultFont();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        aPainter->setFont(font);
        // AsFound is passed as a pointer only when it is present, so the chart gets the as-found
        // calibration only then.
        PaintCalibChart(*aPainter, aRect, FData.Scheme, FData.Calib, FData.AsFound ? &*FData.AsFound : nullptr,
                        FData.Tolerance);
    }

private:
    const TCalibReportData& FData;
    QSizeF FSize;
};

QString Row(const QString& aName, const QString& aValue)
{
    // A two-cell row: a grey label in the left 32 %, then the value as given, which callers escape
    // themselves.
    return QStringLiteral("<tr><td width='32%' style='color:#444'>%1</td><td>%2</td></tr>").arg(aName, aValue);
}

// Where the report is cut into documents laid out one after another.
const QString kSection = QStringLiteral("<!--section-->");
// A section that starts a sheet of its own (the appendix).
const QString kNewPage = QStringLiteral("<!--newpage-->");

const QString kTable = QStringLiteral("<table width='100%' cellspacing='0' cellpadding='3' border='1' "
                                      "style='border-collapse:collapse; border-color:#999'>");

// An expanded uncertainty as printed (rounded up, one digit finer than Y).
QString UText(const TUncertaintyBudget& aBudget, int aDecimals)
{
    return Num(PrintedUncertainty(aBudget.Expanded, aDecimals), UncertaintyDecimals(aDecimals));
}

QString Fine(double aValue)
{
    return Num(aValue, 5);
}

QString SignaturesHtml(const TCalibReportData& aData)
{
    // Each person takes two rows: title, role, a signature line and name, then small captions
    // under them; a blank role or name prints as a dash.
    auto person = [](const QString& aTitle, const QString& aName, const QString& aRole) {
        return QStringLiteral("<tr><td width='18%'><b>%1</b></td><td width='30%'>%2</td>"
                              "<td width='27%'>____________________</td><td width='25%'>%3</td></tr>"
                              "<tr><td></td><td style='color:#666; font-size:7pt'>должность</td>"
                              "<td style='color:#666; font-size:7pt'>подпись</td>"
                              "<td style='color:#666; font-size:7pt'>фамилия, инициалы</td></tr>")
            .arg(aTitle, Or(aRole), Or(aName));
    };
    return QStringLiteral("<h3>Подписи</h3><table width='100%' cellspacing='0' cellpadding='6'>")
           + person(QStringLiteral("Выполнил"), aData.PerformerName, aData.PerformerRole)
           + person(QStringLiteral("Утвердил"), aData.ApproverName, aData.ApproverRole)
           + QStringLiteral("</table><p style='font-size:7pt; color:#444'>Результаты относятся только к "
                            "откалиброванному прибору. Частичное воспроизведение отчёта без разрешения "
                            "лаборатории не допускается.</p>");
}

// The budget of every point, each contribution shown, so it can be checked by hand.
QString AppendixHtml(const TCalibReportData& aData)
{
    const TQScheme& s = aData.Scheme;
    // Y's decimal count sets the precision of U in the point table.
    const int dec = s.FYDecimal;
    QString h = QStringLiteral("<h2>Приложение. Бюджет неопределённости измерений</h2>");
    // %1 is Y's symbol, or its name when there is no symbol; %2 is X's decimal count floored at 0,
    // the exponent of the resolution step in the formula.
    h += QStringLiteral("<p>Оценка по GUM. Стандартные неопределённости в единицах %1: эталона u<sub>эт</sub> = U / k; "
                        "разрешения показания u<sub>р</sub> = c·(10<sup>−%2</sup> / 2) / √3 (прямоугольное распределение); "
                        "повторяемости u<sub>п</sub> = c·SD / √N (для точек, снятых по показаниям); "
                        "c = |dY/dX| — наклон кривой в точке, переводит показание X в единицы Y. "
                        "Суммарная u<sub>c</sub> = √(u<sub>эт</sub>² + u<sub>р</sub>² + u<sub>п</sub>²); "
                        "расширенная U = k·u<sub>c</sub>, k = 2 (около 95 %).</p>")
             .arg(Esc(s.FYSymbol.isEmpty() ? s.FYName : s.FYSymbol))
             .arg(std::max(0, int(s.FXDecimal)));
    // One contribution per standard, read by the same index in the loop below; a non-positive
    // entry is printed as a standard in another unit.
    const std::vector<double> parts = StandardContributions(aData);
    if (!aData.Standards.empty()) {
        h += kTable + QStringLiteral("<thead><tr style='background:#eee'><th>Эталон</th><th>U</th><th>k</th>"
                                     "<th>u<sub>эт</sub> = U / k</th></tr></thead>");
        for (size_t i = 0; i < aData.Standards.size(); ++i) {
            const TReferenceStandard& st = aData.Standards[i];
            h += QStringLiteral("<tr><td>%1</td><td align='right'>%2</td><td align='right'>%3</td><td align='right'>%4</td></tr>")
                     .arg(Esc(st.Text()), QStringLiteral("%1 %2").arg(LocaleFixed(st.U, 4), Esc(st.Unit)).trimmed(),
                          LocaleFixed(st.K, 1),
                          parts[i] > 0 ? Fine(parts[i]) : QStringLiteral("— (другая единица)"));
        }
        h += QStringLiteral("</table><p></p>");
    }
    else
        h += QStringLiteral("<p>Эталоны в отчёте не указаны: u<sub>эт</sub> = 0.</p>");
    // Thirteen columns: a smaller type, and figures never broken across lines.
    h += QStringLiteral("<table width='100%' cellspacing='0' cellpadding='2' border='1' "
                        "style='border-collapse:collapse; border-color:#999; font-size:7pt'>")
         + QStringLiteral("<thead><tr style='background:#eee'><th>№</th><th>%1</th><th>c</th><th>u<sub>эт</sub></th>"
                                 "<th>u<sub>р</sub></th><th>N</th><th>Среднее</th><th>SD</th><th>Размах</th>"
                                 "<th>Индикатор</th><th>u<sub>п</sub></th><th>u<sub>c</sub></th><th>U (k=2)</th></tr></thead>")
                     .arg(Unit(s.FXName, s.FXSymbol));
    // One row per point, active or check, using the same ReportPointUncertainty budget as the main
    // table.
    for (size_t i = 0; i < aData.Calib.Points.size(); ++i) {
        const TCalibPoint& p = aData.Calib.Points[i];
        const TUncertaintyBudget b = ReportPointUncertainty(aData, p);
        const bool taken = p.Taken.has_value();
        // Only points taken from readings have a light; a red light is printed in bold red, and a
        // point that was entered or read shows a dash.
        const QString light = taken && p.Taken->Light == TTakenLight::Red
                                  ? QStringLiteral("<b style='color:#d21e1e'>%1</b>").arg(TakenLightText(p.Taken->Light))
                                  : taken ? TakenLightText(p.Taken->Light) : QStringLiteral("—");
        // Placeholders fill lowest first: i+1 takes %1, the eight strings take %2–%9, and the last
        // four take %10–%13. The sensitivity c is passed last as %13, but its placeholder sits in
        // the third column to match the header.
        h += QStringLiteral("<tr><td align='right' nowrap>%1</td><td align='right' nowrap>%2</td><td align='right' nowrap>%13</td><td align='right' nowrap>%3</td>"
                            "<td align='right' nowrap>%4</td><td align='right' nowrap>%5</td><td align='right' nowrap>%6</td>"
                            "<td align='right' nowrap>%7</td><td align='right' nowrap>%8</td><td>%9</td><td align='right' nowrap>%10</td>"
                            "<td align='right' nowrap>%11</td><td align='right' nowrap>%12</td></tr>")
                 .arg(i + 1)
                 .arg(Held(p.X, p.RawX, s.FXDecimal), Fine(b.Standard), Fine(b.Resolution),
                      taken ? QString::number(p.Taken->N) : QStringLiteral("—"),
                      taken ? Num(p.Taken->Mean, s.FXDecimal + 1) : QStringLiteral("—"),
                      taken ? Fine(p.Taken->StdDev) : QStringLiteral("—"),
                      taken ? Num(p.Taken->Spread, s.FXDecimal + 1) : QStringLiteral("—"), light)
                 .arg(b.HasRepeatability ? Fine(b.Repeatability) : QStringLiteral("—"), Fine(b.Combined),
                      UText(b, dec), LocaleFixed(PointSensitivity(aData, p), 3));
    }
    h += QStringLiteral("</table><p>N, среднее, SD и размах — показания X, по которым точка снята кнопкой "
                        "«Снять точку», и состояние индикатора стабильности в тот момент; «—» — точка введена "
                        "или прочитана.</p>");
    return h;
}
} // namespace

QString CalibReportFontRefusal()
{
    const QFont font(kFontFamily);
    const QRawFont raw = QRawFont::fromFont(font);
    // The family must be listed, must resolve to a valid raw font, and must contain the sample
    // Cyrillic character; if any of these fails, the report is refused.
    if (!QFontDatabase::families().contains(kFontFamily) || !raw.isValid() || !raw.supportsCharacter(QChar(0x0416)))
        return QStringLiteral("Не найден шрифт \"%1\" с кириллицей (пакет fonts-dejavu-core): отчёт о калибровке "
                              "не создан.")
            .arg(kFontFamily);
    return {};
}

// Refusals come in order: no active points, then the font; an empty string means the report can be
// built.
QString CalibReportRefusal(const TCalibReportData& aData)
{
    if (aData.Calib.ActivePointsCount() == 0)
        return QStringLiteral("В калибровке нет активных точек: отчёт о калибровке не создан.");
    return CalibReportFontRefusal();
}

QString CalibReportHtml(const TCalibReportData& aData)
{
    const TQScheme& s = aData.Scheme;
    QString h;
    // Today is the day of the issue date, or of now when no date is set; each standard's expiry is
    // judged against it.
    const QDate today = (aData.When.isValid() ? aData.When : QDateTime::currentDateTime()).date();
    // The lab block appears only when a name is given, and its address and accreditation lines
    // only when they are not blank.
    if (!aData.LabName.trimmed().isEmpty()) {
        h += QStringLiteral("<p align='center'><b>%1</b>").arg(Esc(aData.LabName));
        if (!aData.LabAddress.trimmed().isEmpty())
            h += QStringLiteral("<br>%1").arg(Esc(aData.LabAddress));
        if (!aData.LabAccreditation.trimmed().isEmpty())
            h += QStringLiteral("<br>Аттестат аккредитации %1").arg(Esc(aData.LabAccreditation));
        h += QStringLiteral("</p>");
    }
    h += aData.ReportNumber.isEmpty()
             ? QStringLiteral("<h2 align='center'>Отчёт о калибровке</h2>")
             : QStringLiteral("<h2 align='center'>Отчёт о калибровке № %1</h2>").arg(Esc(aData.ReportNumber));
    h += QStringLiteral("<table width='100%' cellspacing='0' cellpadding='2'>");
    h += Row(QStringLiteral("Заказчик"), Or(aData.Customer));
    h += Row(QStringLiteral("Прибор"), Or(aData.DeviceName));
    h += Row(QStringLiteral("Технологический номер"), Or(aData.TechNumber));
    h += Row(QStringLiteral("Версия встроенной программы"), Or(aData.Version));
    // An empty identification with a stored error shows the error in brackets rather than a bare
    // dash.
    h += Row(QStringLiteral("Идентификация"),
             aData.Identification.trimmed().isEmpty() && !aData.IdentificationError.isEmpty()
                 ? QStringLiteral("— (%1)").arg(Esc(aData.IdentificationError))
                 : Or(aData.Identification));
    h += Row(QStringLiteral("Схема"), QStringLiteral("%1 (%2)").arg(Or(s.GetTitle()), Or(s.FSchemeFileName)));
    h += Row(QStringLiteral("Методика калибровки"), Or(aData.Method));
    const QString stampFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");
    const QDateTime calibrated = CalibrationDateOf(aData);
    h += Row(QStringLiteral("Дата калибровки"), Esc(QLocale().toString(calibrated, stampFormat)));
    h += Row(QStringLiteral("Дата выдачи"), Esc(QLocale().toString(aData.When, stampFormat)));
    QDateTime previous = aData.PreviousCalibration;
    // Without a stored previous date, the write stamp held in the as-found calibration is decoded
    // with the scheme's format; an invalid result prints the dash note.
    if (!previous.isValid() && aData.AsFound)
        previous = DecodeWriteStamp(s.FWriteDateTimeParameter.FFormat, aData.AsFound->FDeviceStamp);
    h += Row(QStringLiteral("Предыдущая калибровка"),
             previous.isValid() ? Esc(QLocale().toString(previous, QStringLiteral("dd.MM.yyyy")))
                                : QStringLiteral("— (метка времени прибора не прочитана)"));
    h += Row(QStringLiteral("Оператор"), Or(aData.Operator));
    // The free-text standard row appears when no register standards are listed, or when text is
    // given anyway.
    if (aData.Standards.empty() || !aData.ReferenceStandard.trimmed().isEmpty())
        h += Row(QStringLiteral("Эталон"), Or(aData.ReferenceStandard));
    h += Row(QStringLiteral("Условия"), Or(aData.Conditions));
    h += Row(QStringLiteral("Правило принятия решения"), Esc(DecisionRuleText(aData.Rule)));
    h += QStringLiteral("</table>");
    if (!aData.Standards.empty()) {
        h += QStringLiteral("<h3>Эталоны</h3>") + kTable
             + QStringLiteral("<thead><tr style='background:#eee'><th>Эталон</th><th>Зав. №</th><th>Свидетельство</th>"
                              "<th>Калибровал</th><th>Действ. до</th><th>U</th><th>k</th></tr></thead>");
        for (const TReferenceStandard& st : aData.Standards) {
            // Each standard is checked against the report's day, and an expired one gets its date
            // in bold red.
            const bool expired = st.ExpiredOn(today);
            const QString until = st.ValidUntil.isValid() ? st.ValidUntil.toString(QStringLiteral("dd.MM.yyyy"))
                                                          : QStringLiteral("—");
            h += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td align='right'>%6</td>"
                                "<td align='right'>%7</td></tr>")
                     .arg(Esc(st.Name), Or(st.Serial), Or(st.Certificate), Or(st.CalibratedBy),
                          expired ? QStringLiteral("<b style='color:#d21e1e'>%1 (срок истёк)</b>").arg(until) : until,
                          QStringLiteral("%1 %2").arg(LocaleFixed(st.U, 4), Esc(st.Unit)).trimmed(),
                          LocaleFixed(st.K, 1));
        }
        h += QStringLiteral("</table>");
    }

    // A lone object replacement character marks the chart's place; PaintCalibReport gives it the
    // chart object type after parsing.
    h += QStringLiteral("<p align='center'>%1</p>").arg(QChar(QChar::ObjectReplacementCharacter));

    // Deviations are read by point index in the loop below, one per point.
    const std::vector<TPointDeviation> dev = PointDeviations(aData.Calib, aData.Tolerance, s.FYDecimal);
    h += kSection + QStringLiteral("<h3>Точки калибровки</h3>");
    h += kTable + QStringLiteral("<thead><tr style='background:#eee'><th>№</th><th>%1</th><th>%2</th><th>Кривая</th>"
                                 "<th>Отклонение</th><th>U (k=2)</th><th>Точка</th><th>Результат</th></tr></thead>")
                      .arg(Unit(s.FXName, s.FXSymbol), Unit(s.FYName, s.FYSymbol));
    int checks = 0, failed = 0;
    for (size_t i = 0; i < aData.Calib.Points.size(); ++i) {
        const TCalibPoint& p = aData.Calib.Points[i];
        const TPointDeviation& d = dev[i];
        checks += d.Check;
        const TUncertaintyBudget u = ReportPointUncertainty(aData, p);
        // The verdict is the chosen rule's (with U for guarded acceptance).
        QString pass = PassText(d);
        // When the point has a verdict, a curve and a tolerance, the shown verdict is recomputed
        // by the chosen rule from U and the absolute tolerance for the calibration span. Only
        // these recomputed verdicts count toward the failed total.
        if (d.Pass && d.HasCurve && aData.Tolerance) {
            const bool ok = DecidePass(aData.Rule, d.Deviation, u.Expanded,
                                       aData.Tolerance->Absolute(CalibSpan(aData.Calib)), s.FYDecimal);
            pass = ok ? QStringLiteral("<span style='color:#008c3c'>годна</span>")
                      : QStringLiteral("<b style='color:#d21e1e'>не годна</b>");
            failed += !ok;
        }
        h += QStringLiteral("<tr><td align='right'>%1</td><td align='right'>%2</td><td align='right'>%3</td>"
                            "<td align='right'>%4</td><td align='right'>%5</td><td align='right'>%6</td><td>%7</td>"
                            "<td>%8</td></tr>")
                 .arg(i + 1)
                 .arg(Held(p.X, p.RawX, s.FXDecimal), Held(p.Y, p.RawY, s.FYDecimal),
                      d.HasCurve ? Num(d.Curve, s.FYDecimal) : QStringLiteral("—"),
                      d.HasCurve ? DeviationText(d.Deviation, s.FYDecimal) : QStringLiteral("—"),
                      UText(u, s.FYDecimal),
                      p.Active ? QStringLiteral("кривой") : QStringLiteral("контрольная"), pass);
    }
    h += QStringLiteral("</table>");
    h += QStringLiteral("<p>Активных точек: %1; контрольных: %2").arg(aData.Calib.ActivePointsCount()).arg(checks);
    if (aData.Tolerance) {
        // A percentage is also given in Y's units; an absolute tolerance is said once.
        QString tolerance = Esc(aData.Tolerance->Text(s));
        // For example, a percentage tolerance whose absolute value is 0.05 with no Y symbol gives
        // " (±0.05 )", and the replace trims this to " (±0.05)".
        if (aData.Tolerance->Percent)
            tolerance += QStringLiteral(" (±%1 %2)")
                             .arg(Num(aData.Tolerance->Absolute(CalibSpan(aData.Calib)), s.FYDecimal), Esc(s.FYSymbol))
                             .replace(QStringLiteral(" )"), QStringLiteral(")"));
        h += QStringLiteral("; допуск контрольных точек %1; вне допуска: %2").arg(tolerance).arg(failed);
    }
    else if (checks > 0)
        h += QStringLiteral("; допуск не задан");
    h += QStringLiteral(".</p>");
    // The rounding note is added only when a tolerance exists and there are check points to judge.
    if (aData.Tolerance && checks > 0)
        h += QStringLiteral("<p>Правило принятия решения — %1; отклонение и допуск сравниваются так, как они показаны "
                            "(округлёнными до %2 знаков после запятой), U — округлённой вверх до %3.</p>")
                 .arg(Esc(DecisionRuleText(aData.Rule)))
                 .arg(std::max(0, s.FYDecimal))
                 .arg(UncertaintyDecimals(s.FYDecimal));
    const std::vector<TCheckVerdict> verdicts = CheckVerdicts(aData);
    if (!verdicts.empty()) {
        h += QStringLiteral("<h3>Контрольные точки: до и после калибровки</h3>") + kTable
             + QStringLiteral("<thead><tr style='background:#eee'><th>№</th><th>%1</th><th>%2</th>"
                              "<th>Отклонение до</th><th>До калибровки</th><th>Отклонение после</th>"
                              "<th>U (k=2)</th><th>После калибровки</th></tr></thead>")
                   .arg(Unit(s.FXName, s.FXSymbol), Unit(s.FYName, s.FYSymbol));
        // No verdict but a deviation means no tolerance was set; no deviation at all gives a dash.
        auto verdict = [](const std::optional<bool>& aPass, bool aHasDeviation) {
            if (!aPass)
                return aHasDeviation ? QStringLiteral("допуск не задан") : QStringLiteral("—");
            return *aPass ? QStringLiteral("<span style='color:#008c3c'>годна</span>")
                          : QStringLiteral("<b style='color:#d21e1e'>не годна</b>");
        };
        for (const TCheckVerdict& v : verdicts) {
            // v.Point indexes Calib.Points and is printed one-based.
            const TCalibPoint& p = aData.Calib.Points[v.Point];
            h += QStringLiteral("<tr><td align='right'>%1</td><td align='right'>%2</td><td align='right'>%3</td>"
                                "<td align='right'>%4</td><td>%5</td><td align='right'>%6</td><td align='right'>%7</td>"
                                "<td>%8</td></tr>")
                     .arg(v.Point + 1)
                     .arg(Held(p.X, p.RawX, s.FXDecimal), Held(p.Y, p.RawY, s.FYDecimal),
                          v.FoundDeviation ? DeviationText(*v.FoundDeviation, s.FYDecimal) : QStringLiteral("—"),
                          verdict(v.FoundPass, v.FoundDeviation.has_value()),
                          v.LeftDeviation ? DeviationText(*v.LeftDeviation, s.FYDecimal) : QStringLiteral("—"),
                          UText(v.Budget, s.FYDecimal), verdict(v.LeftPass, v.LeftDeviation.has_value()));
        }
        h += QStringLiteral("</table><p>«До» — отклонение от кривой, которую прибор хранил при поступлении; "
                            "«после» — от записанной кривой.</p>");
    }

    h += kSection + QStringLiteral("<h3>Параметры калибровки</h3>") + kTable;
    // Both loops stop at the shorter of the scheme's list and the calibration's values, so extra
    // entries on either side are left out; raw bytes are looked up by parameter name.
    for (size_t i = 0; i < s.FFloatCalibParameters.size() && i < aData.Calib.FloatParameters.size(); ++i)
        h += Row(Esc(s.FFloatCalibParameters[i].FCaption),
                 Held(aData.Calib.FloatParameters[i],
                      aData.Calib.FRawParameters.count(s.FFloatCalibParameters[i].FName)
                          ? aData.Calib.FRawParameters.at(s.FFloatCalibParameters[i].FName)
                          : QByteArray(),
                      s.FFloatCalibParameters[i].FDecimal));
    for (size_t i = 0; i < s.FIntegerCalibParameters.size() && i < aData.Calib.IntegerParameters.size(); ++i)
        h += Row(Esc(s.FIntegerCalibParameters[i].FCaption), QString::number(aData.Calib.IntegerParameters[i]));
    h += QStringLiteral("</table>");

    if (aData.AsFound) {
        // Rows and parameters come from CompareCalibs; changed ones get a pale highlight.
        const TCalibComparison c = CompareCalibs(s, *aData.AsFound, aData.Calib, aData.Tolerance);
        h += kSection + QStringLiteral("<h3>Было / Стало</h3>");
        h += kTable + QStringLiteral("<thead><tr style='background:#eee'><th>№</th><th>X было</th><th>Y было</th>"
                                     "<th>X стало</th><th>Y стало</th><th>Было от кривой «стало»</th>"
                                     "<th>Изменение</th></tr></thead>");
        for (size_t i = 0; i < c.Rows.size(); ++i) {
            const TCompareRow& r = c.Rows[i];
            const QString bg = r.Changed ? QStringLiteral(" style='background:#fff3c4'") : QString();
            // A missing side prints a dash, and an inactive point's value is bracketed, as the
            // note under the table says.
            auto xy = [&](const std::optional<TCalibPoint>& p, bool x) {
                if (!p)
                    return QStringLiteral("—");
                const QString v = x ? Held(p->X, p->RawX, s.FXDecimal) : Held(p->Y, p->RawY, s.FYDecimal);
                return p->Active ? v : QStringLiteral("(%1)").arg(v);
            };
            const QString change = ChangeText(r);
            h += QStringLiteral("<tr%1><td align='right'>%2</td><td align='right'>%3</td><td align='right'>%4</td>"
                                "<td align='right'>%5</td><td align='right'>%6</td><td align='right'>%7</td>"
                                "<td>%8</td></tr>")
                     .arg(bg)
                     .arg(i + 1)
                     .arg(xy(r.Before, true), xy(r.Before, false), xy(r.After, true), xy(r.After, false),
                          r.Before && r.BeforeFromAfter.HasCurve ? DeviationText(r.BeforeFromAfter.Deviation, s.FYDecimal)
                                                                 : QStringLiteral("—"),
                          change);
        }
        h += QStringLiteral("</table><p></p>") + kTable
             + QStringLiteral("<thead><tr style='background:#eee'><th>Параметр</th><th>Было</th><th>Стало</th></tr></thead>");
        // A value the instrument held that is no number: its bytes.
        auto before = [&](const TCompareParameter& aParameter) {
            // The as-found float is matched to the comparison row by caption, and only when raw
            // bytes were kept for it; otherwise the comparison's own text is used.
            for (size_t i = 0; i < s.FFloatCalibParameters.size() && i < aData.AsFound->FloatParameters.size(); ++i) {
                const auto raw = aData.AsFound->FRawParameters.find(s.FFloatCalibParameters[i].FName);
                if (s.FFloatCalibParameters[i].FCaption == aParameter.Caption && raw != aData.AsFound->FRawParameters.end())
                    return Held(aData.AsFound->FloatParameters[i], raw->second, s.FFloatCalibParameters[i].FDecimal);
            }
            return Esc(aParameter.Before);
        };
        for (const TCompareParameter& p : c.Parameters)
            h += QStringLiteral("<tr%1><td>%2</td><td align='right'>%3</td><td align='right'>%4</td></tr>")
                     .arg(p.Changed ? QStringLiteral(" style='background:#fff3c4'") : QString(), Esc(p.Caption),
                          before(p), Esc(p.After));
        h += QStringLiteral("</table><p>Изменений: %1. В скобках — неактивные точки.</p>").arg(c.ChangedCount());
    }

    // The verify text is escaped first, then its line breaks become <br>.
    if (!aData.VerifyText.isEmpty())
        h += kSection + QStringLiteral("<h3>Проверка записи</h3><p>%1</p>").arg(Esc(aData.VerifyText).replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    if (!aData.WriteLogEntry.isEmpty())
        // Long lines wrap at the margin (and anywhere in a word longer than the line).
        h += kSection + QStringLiteral("<h3>Журнал записи</h3><p style='white-space:pre-wrap; font-family:\"DejaVu Sans Mono\","
                                       " monospace; font-size:7pt'>%1</p>")
                 .arg(Esc(aData.WriteLogEntry.join(QLatin1Char('\n'))));
    // The checksum vouches for the calibration shown here, so only a file that holds it gets one.
    // An as-left file holds no check points (the instrument keeps none): it still vouches for the
    // calibration proper, and says so.
    const TCalibFileMatch file = MatchCalibFile(aData.CalibFile, aData.Calib, aData.Scheme);
    // The order of checks matters: no file, then a missing file, then a file with another
    // calibration, then different check points. Only a matching file that lacks the check points
    // keeps its hash, with a note.
    QString shaText = file.Sha256;
    if (aData.CalibFile.isEmpty())
        shaText = QStringLiteral("— (калибровка отчёта не сохранена в файл)");
    else if (file.Sha256.isEmpty() && !QFileInfo(aData.CalibFile).isFile())
        shaText = QStringLiteral("— (файл не найден)");
    else if (file.Sha256.isEmpty())
        shaText = QStringLiteral("— (калибровка отчёта не сохранена: файл содержит другую калибровку)");
    else if (!file.SameCheckPoints && file.FileHasCheckPoints)
        shaText = QStringLiteral("— (калибровка отчёта не сохранена: контрольные точки в файле другие)");
    else if (!file.SameCheckPoints)
        shaText += QStringLiteral(" (контрольные точки отчёта в файле не хранятся)");
    h += kSection + QStringLiteral("<h3>Файл калибровки</h3><p>%1<br>SHA-256: %2</p>").arg(Or(aData.CalibFile), shaText);
    h += kSection + SignaturesHtml(aData);
    // The appendix section begins with kNewPage, so the painter starts a new sheet for it.
    h += kSection + kNewPage + AppendixHtml(aData);
    return h;
}

void PaintCalibReport(const TCalibReportData& aData, QPagedPaintDevice& aDevice)
{
    // A4 portrait, with margins given in millimetres (18 on the left, 15 elsewhere).
    aDevice.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 15, 15, 15),
                                      QPageLayout::Millimeter));
    aDevice.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&aDevice);
    // Sizes are in the painter's viewport units; 3 % of the height is kept for the footer line,
    // and the rest is the page body.
    const QRectF paper = QRectF(0, 0, painter.viewport().width(), painter.viewport().height());
    const qreal footer = paper.height() * 0.03;
    const QSizeF page(paper.width(), paper.height() - footer);

    QFont font(kFontFamily);
    font.setPointSizeF(9);
    // No ligatures: a checksum or a path copied from the PDF must read as printed ("ff", not "ﬀ").
    font.setStyleStrategy(QFont::PreferNoShaping);
    // The chart is 98 % of the body width wide and 55 % of it tall; this one object serves every
    // section's document.
    TChartObject chart(aData, QSizeF(page.width() * 0.98, page.width() * 0.55));
    // Each section is a document of its own, laid out on an endless page and stacked; the sheets
    // are cut between lines and table rows (one document's own pagination left what follows a
    // table split over two pages unlaid).
    struct TPart {
        std::unique_ptr<QTextDocument> Document;
        qreal Top = 0;
    };
    std::vector<qreal> breaks; // tops of the sections that start a sheet
    // A table with a header row: where it starts (with the heading just above it, kept with its
    // header and first row), where its header ends, and where its rows' text ends.
    struct TTable {
        const TPart* Part = nullptr;
        qreal KeepTop = 0, Top = 0, HeaderBottom = 0, FirstRowBottom = 0, TextBottom = 0;
    };
    std::vector<TPart> parts;
    std::vector<QRectF> blocks;
    std::vector<TTable> tables;
    qreal height = 0;
    // The report is split on kSection markers, and empty pieces are dropped.
    const QStringList sections = CalibReportHtml(aData).split(kSection, Qt::SkipEmptyParts);
    parts.reserve(size_t(sections.size()));
    for (const QString& html : sections) {
        // A section that starts with kNewPage records a forced break at the current height, unless
        // it is the first section.
        if (html.startsWith(kNewPage) && height > 0)
            breaks.push_back(height);
        // Top is the running height, so each document sits just below the one before it on the
        // strip.
        parts.push_back(TPart{std::make_unique<QTextDocument>(), height});
        const TPart& part = parts.back();
        QTextDocument& document = *part.Document;
        document.documentLayout()->setPaintDevice(&aDevice);
        document.setDefaultFont(font);
        QTextOption wrap = document.defaultTextOption();
        // Wrapping anywhere inside a word keeps over-long words within the width.
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document.setDefaultTextOption(wrap);
        // A page height of 1e7 units keeps each document from paginating itself.
        document.setPageSize(QSizeF(page.width(), 1e7));
        document.setDocumentMargin(0);
        document.documentLayout()->registerHandler(kChartObject, &chart);
        document.setHtml(html);
        // The placeholder character becomes the chart.
        QTextCursor cursor = document.find(QString(QChar(QChar::ObjectReplacementCharacter)));
        if (!cursor.isNull()) {
            QTextCharFormat format;
            format.setObjectType(kChartObject);
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
        }
        QAbstractTextDocumentLayout* layout = document.documentLayout();
        // Every block rectangle is stored in strip coordinates for the cutting below.
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            blocks.push_back(layout->blockBoundingRect(b).translated(0, height));
        for (QTextFrame* frame : document.rootFrame()->childFrames()) {
            auto* table = qobject_cast<QTextTable*>(frame);
            // Only tables with a header row and at least one body row are recorded; all other
            // tables are cut like any other blocks.
            if (!table || table->format().headerRowCount() < 1 || table->rows() <= table->format().headerRowCount())
                continue;
            // For one row, gives the highest block top (aTop) or the lowest block bottom across
            // all its cells, in strip coordinates.
            auto rowText = [&](int aRow, bool aTop) {
                qreal y = aTop ? 1e300 : -1e300;
                for (int c = 0; c < table->columns(); ++c) {
                    const QTextTableCell cell = table->cellAt(aRow, c);
                    for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it)
                        if (it.currentBlock().isValid()) {
                            const QRectF r = layout->blockBoundingRect(it.currentBlock());
                            y = aTop ? std::min(y, r.top()) : std::max(y, r.bottom());
                        }
                }
                return y + height;
            };
            const int header = table->format().headerRowCount();
            TTable t;
            t.Part = &part;
            t.Top = layout->frameBoundingRect(table).top() + height;
            t.KeepTop = t.Top;
            // A heading block just before the table moves KeepTop up, so the heading stays with
            // the table.
            const QTextBlock before = table->firstCursorPosition().block().previous();
            if (before.isValid() && before.blockFormat().headingLevel() > 0)
                t.KeepTop = layout->blockBoundingRect(before).top() + height;
            // The header is taken to end 2 units above the text top of the first body row.
            t.HeaderBottom = rowText(header, true) - 2;
            t.FirstRowBottom = rowText(header, false);
            t.TextBottom = rowText(table->rows() - 1, false);
            tables.push_back(t);
        }
        // The strip grows by this document's laid-out height before the next section is placed.
        height += layout->documentSize().height();
    }
    // The sheets: each cut above a line or row it would split; a table whose rows go on from the
    // sheet before starts the sheet with its header again, and a header never ends a sheet alone.
    struct TSheet {
        qreal Top, Bottom;
        const TTable* Header;
    };
    std::vector<TSheet> sheets;
    // Sheets are cut until less than one unit of strip remains, so a rounding sliver never makes
    // an empty page.
    for (qreal top = 0; top < height - 1;) {
        const TTable* carried = nullptr;
        // A table carries over when this sheet starts below its header and above its last row's
        // text; its header height then takes room from the sheet.
        for (const TTable& t : tables)
            if (top > t.HeaderBottom + 0.5 && top < t.TextBottom)
                carried = &t;
        const qreal head = carried ? carried->HeaderBottom - carried->Top : 0;
        qreal cut = top + page.height() - head;
        if (cut < height) {
            // A line straddling the cut moves the cut to 2 units above that line, unless the line
            // starts at the sheet top. For example, a body height of 1000 from top 0 with a line
            // at 980–1010 cuts at 978.
            for (const QRectF& r : blocks)
                if (r.top() < cut && r.bottom() > cut && r.top() > top)
                    cut = std::min(cut, r.top() - 2);
            // If the cut would leave a table's heading or header without its first row, the sheet
            // ends just above KeepTop instead, unless KeepTop is at the sheet top.
            for (const TTable& t : tables)
                if (cut > t.KeepTop && cut < t.FirstRowBottom && t.KeepTop - 2 > top)
                    cut = std::min(cut, t.KeepTop - 2);
        }
        // A forced break inside the sheet takes precedence and becomes the cut.
        for (qreal b : breaks)
            if (b > top + 1 && b < cut)
                cut = b;
        sheets.push_back({top, cut, carried});
        top = cut;
    }
    // Draws the strip band from aTop to aBottom at height aAt on the sheet: each document that
    // overlaps the band is shifted to its strip offset and drawn clipped to the band.
    auto drawBand = [&](qreal aTop, qreal aBottom, qreal aAt) {
        for (const TPart& part : parts) {
            const qreal partBottom = part.Top + part.Document->documentLayout()->documentSize().height();
            if (partBottom <= aTop || part.Top >= aBottom)
                continue;
            painter.save();
            painter.translate(0, part.Top - aTop + aAt);
            part.Document->drawContents(&painter, QRectF(0, aTop - part.Top, page.width(), aBottom - aTop));
            painter.restore();
        }
    };
    QFont small = font;
    small.setPointSizeF(7);
    const int pages = int(sheets.size());
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            aDevice.newPage();
        const TSheet& sheet = sheets[size_t(i)];
        qreal at = 0;
        // A carried table's header is drawn first at the top of the sheet, and the band is placed
        // below it.
        if (sheet.Header) {
            drawBand(sheet.Header->Top, sheet.Header->HeaderBottom, 0);
            at = sheet.Header->HeaderBottom - sheet.Header->Top;
        }
        drawBand(sheet.Top, sheet.Bottom, at);
        // Footer under the body: report number and TN on the left, sheet number and sheet count on
        // the right.
        painter.setFont(small);
        painter.drawText(QRectF(0, page.height(), page.width(), footer), Qt::AlignBottom | Qt::AlignLeft,
                         aData.ReportNumber.isEmpty()
                             ? QStringLiteral("Отчёт о калибровке, ТН %1").arg(aData.TechNumber)
                             : QStringLiteral("Отчёт о калибровке № %1, ТН %2").arg(aData.ReportNumber, aData.TechNumber));
        painter.drawText(QRectF(0, page.height(), page.width(), footer), Qt::AlignBottom | Qt::AlignRight,
                         QStringLiteral("Лист %1 из %2").arg(i + 1).arg(pages));
    }
}

QByteArray CalibReportPdf(const TCalibReportData& aData)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        pdf.setTitle(aData.ReportNumber.isEmpty()
                         ? QStringLiteral("Отчёт о калибровке %1").arg(aData.TechNumber)
                         : QStringLiteral("Отчёт о калибровке № %1, ТН %2").arg(aData.ReportNumber, aData.TechNumber));
        // Archives keep PDF/A: fonts embedded, no transparency, the metadata in XMP.
        pdf.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
        pdf.setCreator(QStringLiteral("fitwell ") + QrmVersionText());
        // 300 dots per inch; the page layout in PaintCalibReport converts millimetres at this
        // resolution.
        pdf.setResolution(300);
        PaintCalibReport(aData, pdf);
    }
    return bytes;
}

QString WriteCalibReportPdf(const TCalibReportData& aData, const QString& aFile)
{
    // Same as the numbered variant, except that the number taken is not handed back.
    return WriteNumberedCalibReportPdf(aData, aFile, nullptr);
}

QString WriteNumberedCalibReportPdf(const TCalibReportData& aData, const QString& aFile, QString* aNumber)
{
    // Refusals are checked in order: report content and font, the target path, then expired
    // standards when lab settings refuse them. The first refusal found is returned, and nothing is
    // written.
    QString refusal = CalibReportRefusal(aData);
    if (refusal.isEmpty())
        refusal = ReportPathRefusal(aFile);
    const QString expired = ExpiredStandardsWarning(aData);
    if (refusal.isEmpty() && aData.RefuseExpired && !expired.isEmpty())
        refusal = expired + QStringLiteral(" Отчёт не создан (так задано в настройках лаборатории).");
    if (!refusal.isEmpty())
        return refusal;
    // A copy receives the number, so the caller's data is left untouched.
    TCalibReportData numbered = aData;
    // The number is taken before the write: a report that then fails leaves a gap, never a
    // number that a later report gets again.
    if (numbered.ReportNumber.isEmpty() && !numbered.NumberPattern.isEmpty() && !numbered.CounterFile.isEmpty()) {
        QString error;
        numbered.ReportNumber = TakeReportNumber(numbered.CounterFile, numbered.NumberPattern,
                                                 (numbered.When.isValid() ? numbered.When : QDateTime::currentDateTime()).date(),
                                                 &error);
        // If no number was taken, the counter's error is returned and no file is written.
        if (numbered.ReportNumber.isEmpty())
            return error;
    }
    if (aNumber)
        *aNumber = numbered.ReportNumber;
    const QByteArray pdf = CalibReportPdf(numbered);
    // Output under 1000 bytes is treated as a failed build.
    if (pdf.size() < 1000)
        return QStringLiteral("Отчёт о калибровке не удалось построить.");
    QString error;
    if (!WriteFileAtomic(aFile, pdf, &error))
        return error;
    // The issued number is recorded in the file that IssuedReportsFile names from the counter
    // file, and only after the report was written.
    if (!numbered.ReportNumber.isEmpty())
        RecordIssuedReport(IssuedReportsFile(numbered.CounterFile), numbered.ReportNumber, numbered.TechNumber,
                           QFileInfo(aFile).absoluteFilePath(), numbered.When);
    return {};
}

#include "calibreport.moc"
