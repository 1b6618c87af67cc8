#pragma once
// The calibration report: an A4 document (identity, scheme, date, operator, reference standard and
// conditions, the chart, the point table with curve values and deviations, the check points, the
// parameters, the comparison with the as-found calibration, the write-log entry, the read-back's
// result and the SHA-256 of the calibration file). Needs a QGuiApplication (fonts).

#include "calibreportdata.h"

#include <QString>

class QPagedPaintDevice;
class QTextDocument;

// Why no report can be made on this system (no font with Cyrillic); empty when it can.
QString CalibReportFontRefusal();
// Why no report can be made of this data (no active points, no font with Cyrillic); empty when it can.
QString CalibReportRefusal(const TCalibReportData& aData);
// The report onto a paged device (a PDF writer or a printer) laid out for its page.
void PaintCalibReport(const TCalibReportData& aData, QPagedPaintDevice& aDevice);
// The PDF in memory.
QByteArray CalibReportPdf(const TCalibReportData& aData);
// Writes the PDF atomically; returns an empty text or why nothing was written. A report without a
// number gets the next one of its counter (when it names a pattern), given back in aNumber; an
// expired standard refuses it when the laboratory says so.
QString WriteNumberedCalibReportPdf(const TCalibReportData& aData, const QString& aFile, QString* aNumber);
QString WriteCalibReportPdf(const TCalibReportData& aData, const QString& aFile);
// The report's text (for the dialog's preview and tests): the same HTML the document lays out.
QString CalibReportHtml(const TCalibReportData& aData);
