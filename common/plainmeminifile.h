#pragma once
// Literal ini reader over a plain list of lines: values keep their blanks, lines are never
// reordered, duplicates and unknown lines survive. Used for scheme and calibration texts.

#include "inifile.h"
#include "textcodec.h"

#include <QByteArray>

#include <vector>

class TPlainMemIniFile : public TCustomIniFile {
public:
    TPlainMemIniFile();
    // A missing file gives an empty object (UpdateFile creates it); leading empty and ";" lines are
    // dropped. Throws std::runtime_error (Russian message) when the file exists but cannot be read,
    // so that a later UpdateFile never overwrites it with an empty text.
    explicit TPlainMemIniFile(const QString& aFileName);
    // Loads the bytes as text, keeping every line; no file name.
    static TPlainMemIniFile FromBytes(const QByteArray& aData);
    TPlainMemIniFile(TPlainMemIniFile&&) noexcept;
    TPlainMemIniFile& operator=(TPlainMemIniFile&&) noexcept;
    ~TPlainMemIniFile() override;

    QString ReadString(const QString& aSection, const QString& aIdent, const QString& aDefault) const override;
    void WriteString(const QString& aSection, const QString& aIdent, const QString& aValue) override;
    void ReadSection(const QString& aSection, QStringList& aStrings) const override;
    void ReadSections(QStringList& aStrings) const override;
    void ReadSectionValues(const QString& aSection, QStringList& aStrings) const override;
    void EraseSection(const QString& aSection) override;
    void DeleteKey(const QString& aSection, const QString& aIdent) override;
    // Writes the lines atomically in the encoding the file was read in (new files: UTF-8); a
    // Windows-1251 text that gained characters without a code there is written as UTF-8 instead.
    void UpdateFile() override;
    bool SectionExists(const QString& aSection) const override;
    bool ValueExists(const QString& aSection, const QString& aIdent) const override;

    // Every value of aIdent in the first section aSection, in file order, those lines removed: the
    // same as reading and deleting the first occurrence until none is left, in one pass.
    QStringList TakeValues(const QString& aSection, const QString& aIdent);
    // Every section named aSection, in file order, each as its own text (header and lines), all
    // removed in one pass.
    std::vector<TPlainMemIniFile> TakeSections(const QString& aSection);

    void SetStrings(const QStringList& aStrings);
    const QStringList& StringList() const { return FStringList; }
    TextEncoding Encoding() const { return FEncoding; }

private:
    QStringList FStringList;
    TextEncoding FEncoding = TextEncoding::Utf8;
    QString FLineBreak;

    qsizetype FindSection(const QString& aSection) const;
    qsizetype SectionEnd(qsizetype aHeader) const;
    qsizetype FindKey(qsizetype aHeader, qsizetype aEnd, const QString& aIdent) const;
    void LoadText(const QString& aText);
};
