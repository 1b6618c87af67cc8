#pragma once
// The laboratory a report is issued by ("Настройки" → "Лаборатория…"): its name, address,
// accreditation, the report number's pattern, the method per scheme, who performs and who approves,
// the decision rule and whether an expired standard refuses the report. Per user, in
// "<AppData>/<program>/laboratory.ini".

#include "uncertainty.h"

#include <QString>

#include <map>

struct TLaboratorySettings {
    QString Name;
    QString Address;
    QString Accreditation;
    QString NumberPattern = QStringLiteral("{год}-{номер:05}");
    QString DefaultMethod;                  // for a scheme without its own
    std::map<QString, QString> Methods;     // scheme file name (without folder) -> method
    QString PerformerName, PerformerRole;
    QString ApproverName, ApproverRole;
    TDecisionRule Rule = TDecisionRule::Simple;
    bool RefuseExpired = false;
    // Entered for the next report: the customer and the conditions.
    QString Customer;
    QString Temperature, Humidity, Pressure; // numbers as entered: °C, %, кПа

    static QString File();
    // Defaults for a missing or unreadable file.
    static TLaboratorySettings Load(const QString& aFile = File());
    // Throws std::runtime_error when the file cannot be written.
    void Save(const QString& aFile = File()) const;

    QString MethodFor(const QString& aSchemeFile) const;
    void SetMethodFor(const QString& aSchemeFile, const QString& aMethod);
    // "температура 23,1 °C; относительная влажность 45 %; давление 100,2 кПа" of what was entered.
    QString ConditionsText() const;
    // The counter file beside the settings.
    static QString CounterFile();
};
