#pragma once
// The scheme: everything the program knows about one instrument type.

#include "exchangeinterface.h"
#include "textcodec.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <vector>

class TPlainMemIniFile;

struct TMonitoringParameter {
    QString FName;
    QString FSymbol;
    int32_t FDecimal = 0;
    bool FRightAxis = false;
    QByteArray FMemory = "E";
    int32_t FAddr = -1;
};

struct TFloatCalibParameter {
    QString FName;
    QStringList FAliases;
    QString FCaption;
    int32_t FDecimal = 0;
    float FDefault = 0;
    QByteArray FMemory = "E";
    int32_t FAddr = -1;
    float FKCoefficient = 1;
    float FBCoefficient = 0;
    bool FFactoryOnly = false;
};

struct TIntegerCalibParameter {
    QString FName;
    QStringList FAliases;
    QString FCaption;
    bool FUnsigned = false;
    int64_t FDefault = 0;
    QByteArray FMemory = "E";
    int32_t FAddr = -1;
    int32_t FSize = 4;
    int64_t FKCoefficient = 1;
    int64_t FBCoefficient = 0;
    bool FFactoryOnly = false;
};

struct TWriteDateTimeParameter {
    bool FPresent = false;
    QString FFormat;
    QByteArray FMemory = "E";
    int32_t FAddr = -1;
    bool FFactoryOnly = false;

    // Stamp bytes for the current moment of the local clock.
    QByteArray NowData() const;
    // Stamp bytes for a given local date and time (empty for an unknown format).
    QByteArray DataFor(const QDateTime& aLocal) const;
};

// More parameters than any instrument has: a text with more is refused, not loaded.
constexpr size_t MaxSchemeParameters = 1000;

class TQScheme {
public:
    using TExchangeInterfacesSet = TSetOfByte;

    QString FCalibsFolder;
    QString FReportsFolder;
    bool FDecryptedUseHomeDirectory = false;
    QString FSchemeFileName;
    QString FSchemeFilePath;
    bool FDecrypted = false;
    QStringList FTitles;
    QString FComment;
    int32_t FVersion = -1;
    QUuid FGUID;
    bool FDeprecated = false;
    TExchangeInterfacesSet FExchangeInterfaces;
    uint16_t FCOMChunk = 64;
    std::vector<int32_t> FAllowedPIDs;
    std::vector<int32_t> FAllowedMajorVersions;
    int32_t FAnsiTechNumberAddr = -1;
    int32_t FUTFTechNumberAddr = -1;
    QString FXName, FXSymbol;
    int32_t FXDecimal = 0;
    float FXMin = -3.4028235e38f, FXMax = 3.4028235e38f, FXDefault = 0;
    QByteArray FXMemory = "E";
    int32_t FXAddr = -1;
    QString FXType;
    QString FYName, FYSymbol;
    int32_t FYDecimal = 0;
    float FYMin = -3.4028235e38f, FYMax = 3.4028235e38f, FYDefault = 0;
    QByteArray FYMemory = "E";
    int32_t FYAddr = -1;
    std::vector<TMonitoringParameter> FMonitoringParameters;
    QStringList FCalibExtensions;
    int32_t FMaxPointsCount = 0;
    int32_t FPointsAddr = -1;
    int32_t FPointsDynamicAddr = -1;
    QByteArray FPointsAddrMemory = "I";
    int32_t FPointsCountAddr = -1;
    int32_t FPointsCountDynamicAddr = -1;
    int32_t FPointsCountSize = -1;
    bool FPointsInverted = false;
    std::vector<TFloatCalibParameter> FFloatCalibParameters;
    std::vector<TIntegerCalibParameter> FIntegerCalibParameters;
    TWriteDateTimeParameter FWriteDateTimeParameter;

    // The scheme text as it was read (before parsing), for stand-alone versions.
    QStringList FSourceLines;
    TextEncoding FSourceEncoding = TextEncoding::Utf8;

    // ".otp" files are unscrambled first. Throws EFitwellError for the two scheme errors, and for
    // a ".otp" file that cannot be read.
    void LoadScheme(const QString& aFile);
    // An attached (scrambled) block.
    void LoadScheme(const QByteArray& aMemoryStream);
    // Parses an already read text; consumes it.
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile);

    QString GetTitle() const;
    bool WriteableCalib() const;
    // Folders end with '/' and are created. Throw EFitwellError when a folder cannot be created.
    QString GetCalibsFolder() const;
    QString GetReportsFolder() const;
    // Throw EFitwellError when the number cannot be a file name.
    QString GetPrimaryCalibFilePath(const QString& aTechNumber) const;
    QString GetPrimaryCalibFilePathForFolder(const QString& aTechNumber, const QString& aCalibsFolder) const;
    // Empty when the file does not exist or the number cannot be a file name.
    QString GetPrimaryCalibFile(const QString& aTechNumber) const;
    QString GetPrimaryCalibFileForFolder(const QString& aTechNumber, const QString& aCalibsFolder) const;
    QString GetAnyCalibFile(const QString& aTechNumber) const;
    // Never outside the reports folder: an unusable number gives "invalid_technum".
    QString GetReportFile(const QString& aTechNumber) const;

    static std::vector<int> ExchangeInterfacesToArray(const TExchangeInterfacesSet& aSet);
    // The GUID as "{XXXXXXXX-...}" with upper-case digits.
    QString GUIDText() const;

private:
    QString ResolveFolder(const QString& aFolder) const;
};
using PQScheme = TQScheme*;

// Why the file cannot be a scheme: it cannot be read, is empty, is no text, or holds none of a
// scheme's sections; the message names the file and what is missing. Empty for a scheme.
QString SchemeFileRefusal(const QString& aFile);

// Why no file can be made in the folder (it is missing, no folder, no rights, a read-only disk);
// empty when one can. Tries it: a file is made and removed.
QString FolderWriteRefusal(const QString& aFolder);
// The per-user data folder of the program: "$XDG_DATA_HOME/<program>/", else
// "~/.local/share/<program>/"; ends with '/'.
QString UserDataFolder();
// Where calibrations, reports and write logs go when the scheme names no folder: the program's
// folder when this account can write to it (a portable copy) and it is none of the system's
// folders (/usr/...), else UserDataFolder().
QString DefaultRecordsFolder();

// True when the text can name a file in a folder: not empty, not "." or "..", no path separator,
// no control character and none of the characters Windows refuses in names.
bool IsPlainFileName(const QString& aName);

// Scheme value conversions (also used for calibration files).
// Integers: decimal, "0x" or "$" hexadecimal (32 bits, wrapping like the classic reader).
bool SchemeStrToInt64(const QString& aText, int64_t& aValue);
// Reals in the current locale's number format (QLocale()).
bool LocaleStrToFloat(const QString& aText, double& aValue);
// General format, up to 15 significant digits, locale decimal separator.
QString LocaleFloatToStr(double aValue);
// "%.*f" with the locale's decimal separator.
QString LocaleFixed(double aValue, int aDecimals);

// "Name (symbol)" with what the scheme gives: the name alone, "(symbol)" alone, or "" when neither.
QString QuantityTitle(const QString& aName, const QString& aSymbol);
// A column title: the symbol, else the name, else aFallback ("X", "Y").
QString ColumnTitle(const QString& aName, const QString& aSymbol, const QString& aFallback);
// What the scheme leaves out that the user will miss, one Russian line each (the key to add, and
// what is off without it): names and symbols of X and Y, their limits, the point table's
// addresses that reading and writing the calibration need, the X address of live values. Empty
// for a complete scheme; the window says it once, when the scheme loads.
QStringList SchemeShortcomings(const TQScheme& aScheme);
// A point's X and Y are numbers inside the scheme's limits (a side without a value is not judged).
bool PointWithinLimits(const TQScheme& aScheme, float aX, float aY);
