#pragma once
// The laboratory's reference standards ("Эталоны…"): what each is, who calibrated it, until when
// its certificate holds and its expanded uncertainty. Kept per user in
// "<AppData>/<program>/standards.ini".

#include <QDate>
#include <QString>

#include <vector>

struct TReferenceStandard {
    QString Name;
    QString Serial;
    QString Certificate;
    QString CalibratedBy;   // who calibrated it (traceability)
    QDate ValidUntil;       // invalid: not given
    double U = 0;           // expanded uncertainty
    double K = 2;           // its coverage factor
    QString Unit;
    bool InUse = false;     // named on the next report

    // Expired on aDay: its certificate's last valid day lies before it (no date: never).
    bool ExpiredOn(const QDate& aDay) const { return ValidUntil.isValid() && ValidUntil < aDay; }
    // "ЭТС-100 № 1234, свид. 55/26, действ. до 01.06.2027"
    QString Text() const;
};

class TStandardsRegister {
public:
    std::vector<TReferenceStandard> Items;

    static QString File();
    // An empty register for a missing or unreadable file; entries without a name are dropped.
    static TStandardsRegister Load(const QString& aFile = File());
    // Throws std::runtime_error when the file cannot be written.
    void Save(const QString& aFile = File()) const;

    std::vector<TReferenceStandard> InUse() const;
};

// The standards of aUsed expired on aDay, as "name (до dd.MM.yyyy)"; empty when none.
QStringList ExpiredStandards(const std::vector<TReferenceStandard>& aUsed, const QDate& aDay);
