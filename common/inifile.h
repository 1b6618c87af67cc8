#pragma once
// Ini-file objects modelled on the classic abstract ini-file class: virtual string-level
// operations, typed reads and writes built on top of them.

#include <QString>
#include <QStringList>
#include <QUuid>

class TCustomIniFile {
public:
    explicit TCustomIniFile(const QString& aFileName = QString());
    virtual ~TCustomIniFile();
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    QString FileName() const { return FFileName; }

    virtual QString ReadString(const QString& aSection, const QString& aIdent, const QString& aDefault) const = 0;
    virtual void WriteString(const QString& aSection, const QString& aIdent, const QString& aValue) = 0;
    virtual void ReadSection(const QString& aSection, QStringList& aStrings) const = 0;
    virtual void ReadSections(QStringList& aStrings) const = 0;
    virtual void ReadSectionValues(const QString& aSection, QStringList& aStrings) const = 0;
    virtual void EraseSection(const QString& aSection) = 0;
    virtual void DeleteKey(const QString& aSection, const QString& aIdent) = 0;
    // Throws std::runtime_error (Russian message) when the file cannot be written.
    virtual void UpdateFile() = 0;

    // Typed access through ReadString/WriteString.
    // Integers: decimal, "0x"/"$" hexadecimal; anything else gives the default.
    virtual int ReadInteger(const QString& aSection, const QString& aIdent, int aDefault) const;
    virtual void WriteInteger(const QString& aSection, const QString& aIdent, int aValue);
    // Booleans are stored as 1/0; a value that is not an integer gives the default.
    virtual bool ReadBool(const QString& aSection, const QString& aIdent, bool aDefault) const;
    virtual void WriteBool(const QString& aSection, const QString& aIdent, bool aValue);
    // Reals in the current locale's number format.
    virtual double ReadFloat(const QString& aSection, const QString& aIdent, double aDefault) const;
    virtual void WriteFloat(const QString& aSection, const QString& aIdent, double aValue);

    virtual bool SectionExists(const QString& aSection) const;
    virtual bool ValueExists(const QString& aSection, const QString& aIdent) const;

protected:
    QString FFileName;
};

// Locale-tolerant real: every ',' and '.' is taken as the decimal separator.
// Returns false (and leaves aValue) when the text is not a number.
bool TolerantStrToFloat(const QString& aText, double& aValue);

// Reads "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; any other text gives aDefault.
QUuid ReadGUID(const TCustomIniFile& aIni, const QString& aSection, const QString& aIdent, const QUuid& aDefault);

// The first existing section of the list, and in it the first existing key.
QString ReadStringAny(const TCustomIniFile& aIni, const QStringList& aSections, const QStringList& aIdents,
                      const QString& aDefault);
QString ReadStringAny(const TCustomIniFile& aIni, const QString& aSection, const QStringList& aIdents,
                      const QString& aDefault);
