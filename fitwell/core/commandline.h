#pragma once
// Command-line switches: a parameter beginning with "-" or "/" is a switch, names ignore case.
// A flag matches only "-name" / "/name"; a value switch matches any parameter beginning with the
// switch character and the name: the rest (one leading ':' skipped) is the value, or, when there is
// no rest, the next parameter unless that is a switch or missing (then the value is empty).
// On POSIX a parameter beginning with "/" that holds another "/" before any ':' is a path.

#include <QString>
#include <QStringList>

#include <optional>

class TCommandLine {
public:
    explicit TCommandLine(const QStringList& aParameters) : FParameters(aParameters) {}
    static bool IsSwitch(const QString& aParameter);
    bool FindFlag(const QString& aName) const;
    std::optional<QString> FindValue(const QString& aName) const;
    // Parameters that are neither switches nor the value of a value switch written apart
    // ("-tn 12345678"): the files a file manager passes.
    QStringList FileArguments() const;
    // Value switches of the program (their value may be the next parameter).
    static const QStringList& ValueSwitches();
    const QStringList& Parameters() const { return FParameters; }

private:
    QStringList FParameters;
};
