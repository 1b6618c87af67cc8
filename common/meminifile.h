#pragma once
// The conventional in-memory ini file: sections and keys case-insensitive, blanks around names
// and values trimmed, order, comments and unknown lines kept when the file is rewritten (the lines
// are edited in place). A key or section given twice: the first one counts. An erased section that
// is written again takes its old place. UpdateFile writes atomically and keeps the encoding the file
// was read in (new files UTF-8; a Windows-1251 text that gained characters without a code there is
// written as UTF-8).

#include "files.h"
#include "inifile.h"
#include "textcodec.h"

class TMemIniFile : public TCustomIniFile {
public:
    TMemIniFile();                                   // no file: UpdateFile does nothing
    // A missing or unreadable file gives an empty object. UpdateFile refuses (throws) to overwrite a
    // file that exists but could not be read, so its content is never lost.
    explicit TMemIniFile(const QString& aFileName);
    ~TMemIniFile() override;

    QString ReadString(const QString& aSection, const QString& aIdent, const QString& aDefault) const override;
    void WriteString(const QString& aSection, const QString& aIdent, const QString& aValue) override;
    void ReadSection(const QString& aSection, QStringList& aStrings) const override;
    void ReadSections(QStringList& aStrings) const override;
    // "Name=Value" lines, first occurrence of each key.
    void ReadSectionValues(const QString& aSection, QStringList& aStrings) const override;
    void EraseSection(const QString& aSection) override;
    void DeleteKey(const QString& aSection, const QString& aIdent) override;
    void UpdateFile() override;
    // Who named the file (files.h): a name the program made is never written through a link.
    void SetFileOrigin(TFileOrigin aOrigin) { FOrigin = aOrigin; }
    // True when the file exists but could not be read (not a regular file, larger than
    // MaxSettingsFileSize, unreadable); LoadError says why, naming the file.
    bool LoadFailed() const;
    QString LoadError() const;
    // Tolerant of both decimal separators.
    double ReadFloat(const QString& aSection, const QString& aIdent, double aDefault) const override;
    bool SectionExists(const QString& aSection) const override;
    bool ValueExists(const QString& aSection, const QString& aIdent) const override;

    // The whole text as lines (a load from memory: SetStrings(SplitLines(DecodeText(bytes).text))).
    void SetStrings(const QStringList& aLines);
    QStringList GetStrings() const;
    void Clear();
    TextEncoding Encoding() const;
    void SetEncoding(TextEncoding aEncoding);

private:
    struct Impl;
    Impl* d;
    TFileOrigin FOrigin = TFileOrigin::User;
};
