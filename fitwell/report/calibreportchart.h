#pragma once
// The report's chart, drawn with QPainter alone so that a PDF gets it as vectors and a run without
// widgets can draw it: the curve through the active points, the active points, the check points
// (green within the tolerance, red outside), the as-found points when given.

#include "calib.h"
#include "checkpoints.h"
#include "qscheme.h"

#include <QRectF>

#include <optional>

class QPainter;

void PaintCalibChart(QPainter& aPainter, const QRectF& aRect, const TQScheme& aScheme, const TCalib& aCalib,
                     const TCalib* aAsFound, const std::optional<TCheckTolerance>& aTolerance);
