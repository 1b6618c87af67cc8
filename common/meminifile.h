#pragma once
// The conventional in-memory ini file: sections and keys case-insensitive, blanks around names
// and values trimmed, order, comments and unknown lines kept when the file is rewritten.
// UpdateFile writes atomically and keeps the encoding the file was read in.

#include "inifile.h"
#include "textcodec.h"

class TMemIniFile : public TCustomIniFile {
public:
    TMemIniFile();                                   // no file: UpdateFile does nothing
    explicit TMemIniFile(const QString& aFileName); // a missing or unreadable file gives an empty object
    ~TMemIniFile() override;

    QString ReadString(const QString& aSection, const QString& aIdent, const QString& aDefault) const override;
    void WriteString(const QString& aSection, const QString& aIdent, const QString& aValue) override;
    void ReadSection(const QString& aSection, QStringList& aStrings) const override;
    void ReadSections(QStringList& aStrings) const override;
    void ReadSectionValues(const QString& aSection, QStringList& aStrings) const override;
    void EraseSection(const QString& aSection) override;
    void DeleteKey(const QString& aSection, const QString& aIdent) override;
    void UpdateFile() override;
    // Tolerant of both decimal separators.
    double ReadFloat(const QString& aSection, const QString& aIdent, double aDefault) const override;

    void SetStrings(const QStringList& aLines);
    QStringList GetStrings() const;
    void Clear();

private:
    struct Impl;
    Impl* d;
};
