#pragma once
// Literal ini reader over a plain list of lines: values keep their blanks, lines are never
// reordered, duplicates and unknown lines survive. Used for scheme and calibration texts.

#include "inifile.h"
#include "textcodec.h"

#include <QByteArray>

class TPlainMemIniFile : public TCustomIniFile {
public:
    TPlainMemIniFile();
    explicit TPlainMemIniFile(const QString& aFileName);
    // Loads the bytes as text, keeping every line.
    static TPlainMemIniFile FromBytes(const QByteArray& aData);
    TPlainMemIniFile(TPlainMemIniFile&&) noexcept;
    ~TPlainMemIniFile() override;

    QString ReadString(const QString& aSection, const QString& aIdent, const QString& aDefault) const override;
    void WriteString(const QString& aSection, const QString& aIdent, const QString& aValue) override;
    void ReadSection(const QString& aSection, QStringList& aStrings) const override;
    void ReadSections(QStringList& aStrings) const override;
    void ReadSectionValues(const QString& aSection, QStringList& aStrings) const override;
    void EraseSection(const QString& aSection) override;
    void DeleteKey(const QString& aSection, const QString& aIdent) override;
    void UpdateFile() override;

    void SetStrings(const QStringList& aStrings);
    const QStringList& StringList() const { return FStringList; }
    TextEncoding Encoding() const { return FEncoding; }

private:
    QStringList FStringList;
    TextEncoding FEncoding = TextEncoding::Utf8;
};
