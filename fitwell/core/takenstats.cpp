/*
 * Converts the stability light to its shown text and its file key and back, and keeps each taken
 * point's statistics in the taken-points section, keyed by the point's position in the points
 * vector. Saving rewrites the section from scratch and loading fills only points whose entry
 * parses completely, so both must see the points in the same order.
 */
#include "takenstats.h"

#include "calib.h"
#include "inifile.h"
#include "plainmeminifile.h"

#include <cmath>

QString TakenLightText(TTakenLight aLight)
{
    switch (aLight) {
    case TTakenLight::Green: return QStringLiteral("зелёный");
    case TTakenLight::Yellow: return QStringLiteral("жёлтый");
    case TTakenLight::Red: return QStringLiteral("красный");
    case TTakenLight::Unknown: break;
    }
    // Reached for Unknown and for any value outside the three named lights.
    return QStringLiteral("—");
}

QString TakenLightKey(TTakenLight aLight)
{
    switch (aLight) {
    case TTakenLight::Green: return QStringLiteral("green");
    case TTakenLight::Yellow: return QStringLiteral("yellow");
    case TTakenLight::Red: return QStringLiteral("red");
    case TTakenLight::Unknown: break;
    }
    return QStringLiteral("unknown");
}

TTakenLight TakenLightFromKey(const QString& aKey)
{
    // Matching ignores case and surrounding spaces, so " Green " reads as Green; any other text,
    // "unknown" included, gives Unknown.
    const QString k = aKey.trimmed().toLower();
    if (k == QLatin1String("green"))
        return TTakenLight::Green;
    if (k == QLatin1String("yellow"))
        return TTakenLight::Yellow;
    if (k == QLatin1String("red"))
        return TTakenLight::Red;
    return TTakenLight::Unknown;
}

namespace {
QString Key(const char* aName, size_t aIndex)
{
    return QLatin1String(aName) + QString::number(aIndex);
}

QString Number(double aValue)
{
    return QString::number(aValue, 'g', 15);
}

double ReadNumber(const TPlainMemIniFile& aIni, const QString& aKey, bool& aOk)
{
    const QString text = aIni.ReadString(QLatin1String(TakenPointsSection), aKey, QString()).trimmed();
    bool ok = false;
    // A decimal comma is taken as a point, so "0,25" reads as 0.25; aOk is only ever cleared here,
    // so one bad or non-finite number spoils the whole entry.
    const double v = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    aOk = aOk && ok && std::isfinite(v);
    return v;
}
} // namespace

void SaveTakenStats(TCustomIniFile& aIni, const std::vector<TCalibPoint>& aPoints)
{
    const QString section = QLatin1String(TakenPointsSection);
    // Erasing first drops entries of points no longer taken or no longer present.
    aIni.EraseSection(section);
    for (size_t i = 0; i < aPoints.size(); ++i) {
        if (!aPoints[i].Taken)
            continue;
        const TTakenStats& s = *aPoints[i].Taken;
        // The index is the point's place in aPoints, so the keys skip numbers where points were
        // not taken.
        aIni.WriteString(section, Key("N", i), QString::number(s.N));
        aIni.WriteString(section, Key("Mean", i), Number(s.Mean));
        aIni.WriteString(section, Key("SD", i), Number(s.StdDev));
        aIni.WriteString(section, Key("Spread", i), Number(s.Spread));
        aIni.WriteString(section, Key("Light", i), TakenLightKey(s.Light));
    }
}

void LoadTakenStats(const TPlainMemIniFile& aIni, std::vector<TCalibPoint>& aPoints)
{
    const QString section = QLatin1String(TakenPointsSection);
    if (!aIni.SectionExists(section))
        return;
    for (size_t i = 0; i < aPoints.size(); ++i) {
        bool ok = true;
        TTakenStats s;
        // ok is true on entry, so this toInt decides it afresh; a missing or non-numeric N, or N
        // below 1, skips the point.
        s.N = aIni.ReadString(section, Key("N", i), QString()).trimmed().toInt(&ok);
        if (!ok || s.N < 1)
            continue;
        s.Mean = ReadNumber(aIni, Key("Mean", i), ok);
        s.StdDev = std::fabs(ReadNumber(aIni, Key("SD", i), ok));
        s.Spread = std::fabs(ReadNumber(aIni, Key("Spread", i), ok));
        s.Light = TakenLightFromKey(aIni.ReadString(section, Key("Light", i), QString()));
        // A point whose entry is skipped or partly invalid keeps whatever Taken it already held.
        if (ok)
            aPoints[i].Taken = s;
    }
}
