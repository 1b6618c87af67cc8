/*
 * Loads a calibration scheme (an ini-style text describing one instrument type) into TQScheme, and
 * derives folders and file names from it. A file is read whole and unscrambled when its suffix is
 * otp. It is converted from UTF-16 when it carries a byte-order mark, then parsed section by
 * section by the third LoadScheme through TReader, which removes repeated keys and whole sections
 * as it takes them. The conversion helpers at the top turn scheme values into numbers and back.
 * Folder answers depend on FDecrypted, FDecryptedUseHomeDirectory and the program folder, with a
 * per-folder cache guarded by a mutex.
 */
#include "qscheme.h"

#include "files.h"
#include "fitwellerrors.h"
#include "plainmeminifile.h"
#include "programinfo.h"
#include "schemecodec.h"
#include "syserror.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QTimeZone>

#include <cmath>
#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#endif

// ---------------------------------------------------------------------------------------------
// Value conversions

bool SchemeStrToInt64(const QString& aText, int64_t& aValue)
{
    QString t = aText.trimmed();
    bool negative = false;
    // Only one leading sign is taken, and it comes before the hex prefix: "-$FF" parses as -255,
    // while "$-FF" fails the digit check below.
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t.remove(0, 1);
    }
    QString digits;
    int base = 10;
    // There are two hex spellings, "$" and a case-insensitive "0x"; any other text is read as
    // decimal.
    if (t.startsWith(QLatin1Char('$'))) {
        digits = t.mid(1);
        base = 16;
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        digits = t.mid(2);
        base = 16;
    } else {
        digits = t;
    }
    if (digits.isEmpty())
        return false;
    // Each character must be a digit of the chosen base, so a second sign, an inner space or a
    // "0x" after "$" is refused before conversion.
    for (QChar c : digits) {
        const bool ok = base == 16 ? (c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
                                   : (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!ok)
            return false;
    }
    bool ok = false;
    if (base == 16) {
        // At most 16 hex digits are allowed, so the value fits 64 bits and is reinterpreted as
        // signed: "$FFFFFFFFFFFFFFFF" becomes -1, and "-$1" wraps to -1 as well.
        if (digits.size() > 16)
            return false;
        const quint64 v = digits.toULongLong(&ok, 16);
        if (!ok)
            return false;
        aValue = negative ? int64_t(0 - v) : int64_t(v);
        return true;
    }
    const quint64 v = digits.toULongLong(&ok, 10);
    if (!ok)
        return false;
    if (negative) {
        // A negative decimal may reach a magnitude of 2^63, so "-9223372036854775808" is accepted,
        // while the same digits without the sign fail the check below.
        if (v > quint64(std::numeric_limits<int64_t>::max()) + 1)
            return false;
        aValue = int64_t(0 - v);
    } else {
        if (v > quint64(std::numeric_limits<int64_t>::max()))
            return false;
        aValue = int64_t(v);
    }
    return true;
}

namespace {
// 32-bit integers as the classic reader takes them: hexadecimal wraps, decimal must fit.
bool StrToInt32(const QString& aText, int32_t& aValue)
{
    // The 64-bit parse does all the syntax checking; this function only narrows the result to 32
    // bits.
    int64_t v = 0;
    if (!SchemeStrToInt64(aText, v))
        return false;
    const QString t = aText.trimmed();
    // Hex is detected again from the text, because the 64-bit value no longer tells how it was
    // written.
    const bool hex = t.contains(QLatin1Char('$')) || t.contains(QLatin1String("0x"), Qt::CaseInsensitive);
    if (hex) {
        // Hex keeps only its low 32 bits: "$FFFFFFFF" parses as 4294967295 and becomes -1 here,
        // while decimal "4294967295" is refused below.
        if (v > int64_t(UINT32_MAX) || v < -int64_t(UINT32_MAX))
            return false;
        aValue = int32_t(uint32_t(uint64_t(v)));
        return true;
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    aValue = int32_t(v);
    return true;
}
} // namespace

// Uses the default QLocale, so "1,5" parses under a comma locale but not under a dot locale. Group
// separators such as "1 000" are refused, and on failure aValue is left untouched.
bool LocaleStrToFloat(const QString& aText, double& aValue)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = locale.toDouble(aText.trimmed(), &ok);
    if (!ok)
        return false;
    aValue = v;
    return true;
}

QString LocaleFloatToStr(double aValue)
{
    if (std::isnan(aValue))
        return QStringLiteral("NAN");
    if (std::isinf(aValue))
        return aValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // QString::number always writes '.', which is then swapped for the locale's separator, so 2.5
    // becomes "2,5" under a comma locale.
    QString s = QString::number(aValue, 'g', 15);
    const QString dp = QLocale().decimalPoint();
    if (dp != QLatin1String("."))
        s.replace(QLatin1Char('.'), dp);
    return s;
}

QString LocaleFixed(double aValue, int aDecimals)
{
    // Decimals are clamped to 0..18, so -3 behaves as 0 and 40 as 18.
    aDecimals = std::clamp(aDecimals, 0, 18);
    if (std::isnan(aValue))
        return QStringLiteral("NAN");
    if (std::isinf(aValue))
        return aValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    QString s = QString::number(aValue, 'f', aDecimals);
    const QString dp = QLocale().decimalPoint();
    if (dp != QLatin1String("."))
        s.replace(QLatin1Char('.'), dp);
    return s;
}

bool IsPlainFileName(const QString& aName)
{
    if (aName.isEmpty() || aName == QLatin1String(".") || aName == QLatin1String(".."))
        return false;
    for (QChar c : aName) {
        // Code points below 32 are the control characters; the rest are path separators and
        // characters Windows forbids. A number such as "A/1" therefore cannot name a nested path.
        if (c.unicode() < 32 || c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('"') || c == QLatin1Char('<')
            || c == QLatin1Char('>') || c == QLatin1Char('|'))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Time stamps

QByteArray TWriteDateTimeParameter::NowData() const
{
    // The local clock is used because DataFor expects local date and time fields.
    return DataFor(QDateTime::currentDateTime());
}

// Builds the stamp from the date and time fields in the layout FFormat names, low byte first for
// multi-byte values. An unrecognised format leaves the result empty.
QByteArray TWriteDateTimeParameter::DataFor(const QDateTime& aLocal) const
{
    const QDate d = aLocal.date();
    const QTime t = aLocal.time();
    QByteArray out;
    // put32 writes the low 32 bits of a value, least significant byte first.
    auto put32 = [&out](int64_t v) {
        const uint32_t u = uint32_t(uint64_t(v));
        for (int i = 0; i < 4; ++i)
            out.append(char((u >> (8 * i)) & 0xFF));
    };
    if (FFormat == QLatin1String("talvo2")) {
        // Packs the date into 16 bits: day in bits 0-4, month in bits 5-8, years since 2000 in
        // bits 9-15. For example, 15 March 2024 gives 15 + 3<<5 + 24<<9 = 15 + 96 + 12288 = 12399,
        // written as bytes 0x6F, 0x30.
        const uint16_t w = uint16_t((d.day() & 0x1F) | ((d.month() & 0x0F) << 5) | (((d.year() - 2000) & 0x7F) << 9));
        out.append(char(w & 0xFF));
        out.append(char(w >> 8));
    } else if (FFormat == QLatin1String("talvo6")) {
        // Six single bytes, seconds first and the two-digit year last: 2024-03-15 10:20:30 gives
        // 30, 20, 10, 15, 3, 24.
        out.append(char(t.second()));
        out.append(char(t.minute()));
        out.append(char(t.hour()));
        out.append(char(d.day()));
        out.append(char(d.month()));
        out.append(char(d.year() - 2000));
    } else if (FFormat == QLatin1String("unixlike")) {
        // unixlike takes the fields as UTC and unixutc takes them as local time; both then write
        // seconds since the epoch through put32.
        put32(QDateTime(d, t, Qt::UTC).toSecsSinceEpoch());
    } else if (FFormat == QLatin1String("unixutc")) {
        put32(QDateTime(d, t).toSecsSinceEpoch());
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Loader

namespace {
// A sentinel default: a read that returns exactly this text counts as an absent key, which lets
// the readers tell a missing key from an empty value.
const QString kMissing = QStringLiteral("\x01<missing>\x01");

// Typed reads over one ini text. Each read falls back to its default when the key is absent or the
// value does not convert; TakeAll and EraseSection modify the wrapped text.
class TReader {
public:
    explicit TReader(TPlainMemIniFile& aIni) : ini(aIni) {}
    TPlainMemIniFile& ini;

    // True even for a key with an empty value, because only the sentinel counts as absent.
    bool Has(const QString& s, const QString& k) const { return ini.ReadString(s, k, kMissing) != kMissing; }
    QString Str(const QString& s, const QString& k, const QString& def) const { return ini.ReadString(s, k, def); }
    // A malformed or out-of-range value gives the default, not an error: "Decimal=abc" reads as 0
    // when 0 is the default.
    int32_t Int(const QString& s, const QString& k, int32_t def) const
    {
        const QString v = ini.ReadString(s, k, kMissing);
        int32_t r = def;
        if (v == kMissing || !StrToInt32(v, r))
            return def;
        return r;
    }
    // Same rules as Int but with the full 64-bit range, so large decimal and 16-digit hex values
    // survive.
    int64_t Int64(const QString& s, const QString& k, int64_t def) const
    {
        const QString v = ini.ReadString(s, k, kMissing);
        int64_t r = def;
        if (v == kMissing || !SchemeStrToInt64(v, r))
            return def;
        return r;
    }
    // Any nonzero integer is true, so "2" and "$FF" read as true, while "yes" fails to parse and
    // falls back to the default.
    bool Bool(const QString& s, const QString& k, bool def) const { return Int(s, k, def ? 1 : 0) != 0; }
    // Parsed as a double in the current locale, then narrowed to float.
    float Float(const QString& s, const QString& k, float def) const
    {
        const QString v = ini.ReadString(s, k, kMissing);
        double r = 0;
        if (v == kMissing || !LocaleStrToFloat(v, r))
            return def;
        return float(r);
    }
    // The default is given as Latin-1 text and passes through ToCp1251 just as a read value does.
    QByteArray Mem(const QString& s, const QString& k, const char* def) const
    {
        return ToCp1251(ini.ReadString(s, k, QString::fromLatin1(def)));
    }
    // Every occurrence, in file order, each deleted once read.
    QStringList TakeAll(const QString& s, const QString& k) { return ini.TakeValues(s, k); }
    // Reports whether the section existed by comparing the line count before and after erasing it.
    bool EraseSection(const QString& s)
    {
        const qsizetype before = ini.StringList().size();
        ini.EraseSection(s);
        return ini.StringList().size() != before;
    }
};

// Only the 38-character braced form is accepted; anything else, including an unbraced GUID, gives
// a null QUuid.
QUuid ParseBracedGUID(const QString& aText)
{
    const QString t = aText.trimmed();
    if (t.size() != 38 || !t.startsWith(QLatin1Char('{')) || !t.endsWith(QLatin1Char('}')))
        return QUuid();
    return QUuid::fromString(t);
}
} // namespace

namespace {
// A text with a UTF-16 byte-order mark (a copy saved as "Unicode") as UTF-8: the mark says what it
// is. Anything else stays as it is.
QByteArray WithoutUtf16(const QByteArray& aData)
{
    // Both marks are two bytes, which is why decoding starts at offset 2. A decoding error keeps
    // the original bytes unchanged.
    const bool little = aData.startsWith("\xFF\xFE"), big = aData.startsWith("\xFE\xFF");
    if (!little && !big)
        return aData;
    QStringDecoder decoder(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    const QString text = decoder(aData.mid(2));
    return decoder.hasError() ? aData : text.toUtf8();
}

// Only a lower-case "otp" suffix counts; "X.OTP" is read as plain text.
bool IsScrambledSchemeFile(const QString& aFile)
{
    return QFileInfo(aFile).suffix() == QLatin1String("otp");
}

// The bytes of a scheme file as text: unscrambled for ".otp", UTF-16 made UTF-8. Throws
// EFitwellError when the file cannot be read.
QByteArray SchemeFileBytes(const QString& aFile)
{
    QByteArray data;
    QString reason;
    // MaxSettingsFileSize caps the read. A failure becomes an exception carrying the file name and
    // the reason.
    if (!ReadWholeFile(aFile, data, MaxSettingsFileSize, &reason))
        throw EFitwellError(QStringLiteral("Не удалось прочитать файл \"%1\": %2").arg(aFile, reason));
    // Unscrambling happens first, so the byte-order mark is looked for in the unscrambled bytes.
    return WithoutUtf16(IsScrambledSchemeFile(aFile) ? ScrambleStream(data) : data);
}

// The sections the loader reads.
const char* const SchemeSections[] = {"Captions",   "SchemeFile", "Exchange",    "Requirements", "TechNumber",
                                      "XParameter", "YParameter", "MonitoringParameter", "Folders",
                                      "CalibPoints", "CalibParameter", "WriteDateTime"};
} // namespace

// Read errors become the message through ExceptionMessage instead of propagating, so the caller
// always gets text back.
QString SchemeFileRefusal(const QString& aFile)
{
    QByteArray bytes;
    try {
        bytes = SchemeFileBytes(aFile);
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
    QString missing;
    // Checks run from cheapest to deepest: a blank file, then a NUL byte (which also catches
    // UTF-16 without a mark, since WithoutUtf16 left it unconverted), then a parse looking for a
    // known section.
    if (bytes.trimmed().isEmpty())
        missing = QStringLiteral("файл пуст");
    else if (bytes.contains('\0'))
        missing = QStringLiteral("это не текст (в нём нулевые байты: двоичный файл или UTF-16 без метки порядка байтов)");
    else {
        const TPlainMemIniFile text = TPlainMemIniFile::FromBytes(bytes);
        bool any = false;
        // One known section is enough; the others may be absent.
        for (const char* section : SchemeSections)
            any = any || text.SectionExists(QLatin1String(section));
        if (!any)
            missing = QStringLiteral("в нём нет ни одного раздела схемы ([Captions], [XParameter], [YParameter], "
                                     "[CalibPoints], [CalibParameter], [Folders]…)");
    }
    if (missing.isEmpty())
        return {};
    return QStringLiteral("Файл \"%1\" не является схемой калибровки%2: %3!")
        .arg(aFile, IsScrambledSchemeFile(aFile) ? QStringLiteral(" (.otp)") : QString(), missing);
}

void TQScheme::LoadScheme(const QString& aFile)
{
    // A scrambled file must exist, since SchemeFileBytes throws for it; a plain file that is
    // missing yields a scheme of defaults.
    const bool scrambled = IsScrambledSchemeFile(aFile);
    // A missing plain file reads as an empty text: a scheme of defaults.
    TPlainMemIniFile text = scrambled || QFileInfo::exists(aFile) ? TPlainMemIniFile::FromBytes(SchemeFileBytes(aFile))
                                                                  : TPlainMemIniFile();
    if (!scrambled)
        text.SetStrings(text.StringList()); // as a plain ini file is read: no leading ";" lines
    // The file fields are set before parsing because the third LoadScheme resets everything else
    // to defaults and keeps only these three.
    FDecrypted = scrambled;
    FSchemeFilePath = aFile;
    FSchemeFileName = QFileInfo(aFile).completeBaseName();
    LoadScheme(text);
}

// A memory block has no file, so the name and path are cleared. It always counts as decrypted,
// which makes ResolveFolder ignore the scheme's own folder keys.
void TQScheme::LoadScheme(const QByteArray& aMemoryStream)
{
    FSchemeFilePath.clear();
    FSchemeFileName.clear();
    TPlainMemIniFile text = DecodeSchemeStream(aMemoryStream);
    FDecrypted = true;
    LoadScheme(text);
}

void TQScheme::LoadScheme(TPlainMemIniFile& aIni)
{
    // Start from defaults; the caller's fields survive.
    {
        // Assigning from a fresh object also empties the vectors, such as FMonitoringParameters,
        // which would otherwise keep growing across loads.
        TQScheme fresh;
        fresh.FDecrypted = FDecrypted;
        fresh.FSchemeFilePath = FSchemeFilePath;
        fresh.FSchemeFileName = FSchemeFileName;
        *this = fresh;
    }
    // The raw lines are copied before any Take call removes lines from the text.
    FSourceLines = aIni.StringList();
    FSourceEncoding = aIni.Encoding();

    struct Consume { // the parsed text is consumed on success and on failure alike
        TPlainMemIniFile& ini;
        // The destructor also runs when a throw below leaves early, so the caller's text ends up
        // empty either way.
        ~Consume() { ini.SetStrings({}); }
    } consume{aIni};
    TReader r(aIni);

    // All Title lines are kept in file order; GetTitle joins them with commas.
    FTitles = r.TakeAll(QStringLiteral("Captions"), QStringLiteral("Title"));
    FComment = r.Str(QStringLiteral("Captions"), QStringLiteral("Comment"), QString());

    FVersion = r.Int(QStringLiteral("SchemeFile"), QStringLiteral("Version"), -1);
    FGUID = ParseBracedGUID(r.Str(QStringLiteral("SchemeFile"), QStringLiteral("GUID"), QString()));
    FDeprecated = r.Bool(QStringLiteral("SchemeFile"), QStringLiteral("Deprecated"), false);

    FExchangeInterfaces.reset();
    // Matching is case-insensitive and unknown words are ignored; "bluetooth" and
    // "bluetooth_rfcomm" set the same bit, 11.
    for (const QString& word : r.TakeAll(QStringLiteral("Exchange"), QStringLiteral("Interface"))) {
        static const struct { const char* word; int kind; } kWords[] = {
            {"com", 1}, {"usb", 2}, {"usbbulk", 3}, {"tcp", 5}, {"udp", 8}, {"wifi", 10},
            {"bluetooth_rfcomm", 11}, {"bluetooth", 11}, {"broker485", 16}, {"bluetooth_le", 17},
            {"broker232", 19}, {"brokervcp", 20},
        };
        const QString w = word.toLower();
        for (const auto& entry : kWords)
            if (w == QLatin1String(entry.word))
                FExchangeInterfaces.set(size_t(entry.kind));
    }
    // With no recognised interface, bit 0 is set, so the set is never empty after loading.
    if (FExchangeInterfaces.none())
        FExchangeInterfaces.set(0);
    // Only the low 16 bits are kept: 65600 becomes 64.
    FCOMChunk = uint16_t(r.Int(QStringLiteral("Exchange"), QStringLiteral("COMChunk"), 64) & 0xFFFF);

    // A value that fails to parse is stored as -1 instead of being dropped, so the list keeps one
    // entry per PID line.
    for (const QString& v : r.TakeAll(QStringLiteral("Requirements"), QStringLiteral("PID"))) {
        int32_t x = -1;
        FAllowedPIDs.push_back(StrToInt32(v, x) ? x : -1);
    }
    for (const QString& v : r.TakeAll(QStringLiteral("Requirements"), QStringLiteral("MajorVersion"))) {
        int32_t x = -1;
        FAllowedMajorVersions.push_back(StrToInt32(v, x) ? x : -1);
    }

    // -1 marks a technical-number address as not given, the same convention as every Addr key
    // below.
    FAnsiTechNumberAddr = r.Int(QStringLiteral("TechNumber"), QStringLiteral("AnsiStringAddr"), -1);
    FUTFTechNumberAddr = r.Int(QStringLiteral("TechNumber"), QStringLiteral("UTFStringAddr"), -1);

    const QString xs = QStringLiteral("XParameter");
    FXName = r.Str(xs, QStringLiteral("Name"), QString());
    FXSymbol = r.Str(xs, QStringLiteral("Symbol"), QString());
    FXDecimal = r.Int(xs, QStringLiteral("Decimal"), 0);
    // The float extremes stand for no limit; SchemeShortcomings compares against them to report
    // missing limits.
    FXMin = r.Float(xs, QStringLiteral("Min"), -3.4028235e38f);
    FXMax = r.Float(xs, QStringLiteral("Max"), 3.4028235e38f);
    FXDefault = r.Float(xs, QStringLiteral("Default"), 0);
    FXMemory = r.Mem(xs, QStringLiteral("Memory"), "E");
    FXAddr = r.Int(xs, QStringLiteral("Addr"), -1);
    FXType = r.Str(xs, QStringLiteral("Type"), QString());

    const QString ys = QStringLiteral("YParameter");
    FYName = r.Str(ys, QStringLiteral("Name"), QString());
    FYDecimal = r.Int(ys, QStringLiteral("Decimal"), 0);
    FYSymbol = r.Str(ys, QStringLiteral("Symbol"), QString());
    FYMin = r.Float(ys, QStringLiteral("Min"), -3.4028235e38f);
    FYMax = r.Float(ys, QStringLiteral("Max"), 3.4028235e38f);
    FYDefault = r.Float(ys, QStringLiteral("Default"), 0);
    FYMemory = r.Mem(ys, QStringLiteral("Memory"), "E");
    FYAddr = r.Int(ys, QStringLiteral("Addr"), -1);

    const QString ms = QStringLiteral("MonitoringParameter");
    // Each repeated section is taken out as its own text, so the per-parameter reader below sees
    // only that section's keys.
    std::vector<TPlainMemIniFile> monitoring = aIni.TakeSections(ms);
    // Too many sections reject the whole load before any entry is built.
    if (monitoring.size() > MaxSchemeParameters)
        throw EFitwellError(QStringLiteral("В схеме слишком много параметров мониторинга: %1 (не более %2)")
                                .arg(monitoring.size())
                                .arg(MaxSchemeParameters));
    for (TPlainMemIniFile& section : monitoring) {
        const TReader mr(section);
        TMonitoringParameter p;
        p.FName = mr.Str(ms, QStringLiteral("Name"), QString());
        p.FSymbol = mr.Str(ms, QStringLiteral("Symbol"), QString());
        p.FDecimal = mr.Int(ms, QStringLiteral("Decimal"), 0);
        p.FRightAxis = mr.Bool(ms, QStringLiteral("RightAxis"), false);
        p.FMemory = mr.Mem(ms, QStringLiteral("Memory"), "E");
        p.FAddr = mr.Int(ms, QStringLiteral("Addr"), -1);
        FMonitoringParameters.push_back(p);
    }

    const QString fs = QStringLiteral("Folders");
    // A key ending in W wins whenever it is present, even with an empty value; the plain key is
    // read only otherwise.
    FCalibsFolder = r.Has(fs, QStringLiteral("CalibsW")) ? r.Str(fs, QStringLiteral("CalibsW"), QString())
                                                         : r.Str(fs, QStringLiteral("Calibs"), QString());
    FReportsFolder = r.Has(fs, QStringLiteral("ReportsW")) ? r.Str(fs, QStringLiteral("ReportsW"), QString())
                                                           : r.Str(fs, QStringLiteral("Reports"), QString());
    FDecryptedUseHomeDirectory = r.Bool(fs, QStringLiteral("DecryptedUseHomeDirectory"), false);
    FCalibExtensions = r.TakeAll(fs, QStringLiteral("CalibExtension"));
    // With no CalibExtension line the list is just dpcalib. The first extension names the primary
    // calibration file.
    if (FCalibExtensions.isEmpty())
        FCalibExtensions << QStringLiteral("dpcalib");

    const QString cs = QStringLiteral("CalibPoints");
    // 0 is the default maximum point count when the key is absent or malformed.
    FMaxPointsCount = r.Int(cs, QStringLiteral("MaxCount"), 0);
    FPointsAddr = r.Int(cs, QStringLiteral("DataAddr"), -1);
    FPointsDynamicAddr = r.Int(cs, QStringLiteral("DataDynamicAddr"), -1);
    FPointsAddrMemory = r.Mem(cs, QStringLiteral("DataAddrMemory"), "I");
    FPointsCountAddr = r.Int(cs, QStringLiteral("CountAddr"), -1);
    FPointsCountDynamicAddr = r.Int(cs, QStringLiteral("CountDynamicAddr"), -1);
    FPointsCountSize = r.Int(cs, QStringLiteral("CountSize"), -1);
    FPointsInverted = r.Bool(cs, QStringLiteral("Inverted"), false);

    const QString ps = QStringLiteral("CalibParameter");
    // Taken the same way as the monitoring sections and subject to the same limit.
    std::vector<TPlainMemIniFile> parameters = aIni.TakeSections(ps);
    if (parameters.size() > MaxSchemeParameters)
        throw EFitwellError(QStringLiteral("В схеме слишком много параметров калибровки: %1 (не более %2)")
                                .arg(parameters.size())
                                .arg(MaxSchemeParameters));
    for (TPlainMemIniFile& section : parameters) {
        TReader pr(section);
        // The type is compared case-insensitively. A section with any other type, or with none, is
        // skipped silently.
        const QString type = pr.Str(ps, QStringLiteral("Type"), QString()).toLower();
        if (type == QLatin1String("float")) {
            TFloatCalibParameter p;
            p.FName = pr.Str(ps, QStringLiteral("Name"), QString());
            p.FAliases = pr.TakeAll(ps, QStringLiteral("Alias"));
            p.FCaption = pr.Str(ps, QStringLiteral("Caption"), QString());
            p.FDecimal = pr.Int(ps, QStringLiteral("Decimal"), 0);
            p.FDefault = pr.Float(ps, QStringLiteral("Default"), 0);
            p.FMemory = pr.Mem(ps, QStringLiteral("Memory"), "E");
            p.FAddr = pr.Int(ps, QStringLiteral("Addr"), -1);
            p.FKCoefficient = pr.Float(ps, QStringLiteral("KCoefficient"), 1);
            p.FBCoefficient = pr.Float(ps, QStringLiteral("BCoefficient"), 0);
            p.FFactoryOnly = pr.Bool(ps, QStringLiteral("FactoryOnly"), false);
            FFloatCalibParameters.push_back(p);
        } else if (type == QLatin1String("integer")) {
            TIntegerCalibParameter p;
            p.FName = pr.Str(ps, QStringLiteral("Name"), QString());
            p.FAliases = pr.TakeAll(ps, QStringLiteral("Alias"));
            p.FCaption = pr.Str(ps, QStringLiteral("Caption"), QString());
            p.FUnsigned = pr.Bool(ps, QStringLiteral("Unsigned"), false);
            p.FDefault = pr.Int64(ps, QStringLiteral("Default"), 0);
            p.FMemory = pr.Mem(ps, QStringLiteral("Memory"), "E");
            p.FAddr = pr.Int(ps, QStringLiteral("Addr"), -1);
            p.FSize = pr.Int(ps, QStringLiteral("Size"), 4);
            p.FKCoefficient = pr.Int64(ps, QStringLiteral("KCoefficient"), 1);
            p.FBCoefficient = pr.Int64(ps, QStringLiteral("BCoefficient"), 0);
            p.FFactoryOnly = pr.Bool(ps, QStringLiteral("FactoryOnly"), false);
            // Size is checked after all keys are read, so the error can name the caption; only 1,
            // 2 and 4 bytes are accepted.
            if (p.FSize != 1 && p.FSize != 2 && p.FSize != 4)
                throw EFitwellError(QStringLiteral("Некорректный параметр Size переменной %1").arg(p.FCaption));
            FIntegerCalibParameters.push_back(p);
        }
    }

    const QString ws = QStringLiteral("WriteDateTime");
    // Presence is tested on aIni itself. The keys are then read with the main reader, and the
    // section is erased afterwards.
    if (aIni.SectionExists(ws)) {
        FWriteDateTimeParameter.FPresent = true;
        FWriteDateTimeParameter.FFormat = r.Str(ws, QStringLiteral("Format"), QString());
        FWriteDateTimeParameter.FMemory = r.Mem(ws, QStringLiteral("Memory"), "E");
        FWriteDateTimeParameter.FAddr = r.Int(ws, QStringLiteral("Addr"), -1);
        FWriteDateTimeParameter.FFactoryOnly = r.Bool(ws, QStringLiteral("FactoryOnly"), false);
        // An unknown or missing Format aborts the whole load, unlike an unknown calibration
        // parameter type.
        static const char* kFormats[] = {"talvo2", "talvo6", "unixlike", "unixutc"};
        bool known = false;
        for (const char* f : kFormats)
            known = known || FWriteDateTimeParameter.FFormat == QLatin1String(f);
        if (!known)
            throw EFitwellError(QStringLiteral("Некорректный параметр Format переменной WriteDateTime"));
        r.EraseSection(ws);
    }
}

// ---------------------------------------------------------------------------------------------
// Derived values

QString TQScheme::GetTitle() const
{
    return FTitles.join(QStringLiteral(", "));
}

// Requires a data address (static or dynamic), a count address (static or dynamic) and a count
// size; -1 marks each one as unset.
bool TQScheme::WriteableCalib() const
{
    if (FPointsAddr == -1 && FPointsDynamicAddr == -1)
        return false;
    if (FPointsCountAddr == -1 && FPointsCountDynamicAddr == -1)
        return false;
    return FPointsCountSize != -1;
}

QString FolderWriteRefusal(const QString& aFolder)
{
    const QFileInfo info(aFolder);
    if (!info.exists())
        return QStringLiteral("папки нет");
    if (!info.isDir())
        return QStringLiteral("это не папка");
#ifdef Q_OS_UNIX
    // A file made and removed again: permissions, a read-only mount and an account that may
    // write anywhere all answer the same way.
    QByteArray probe = QFile::encodeName(QDir(aFolder).filePath(QStringLiteral(".fitwell-probe-XXXXXX")));
    // mkstemp replaces the six X's in place with a unique suffix, so the probe never overwrites an
    // existing file. On failure, errno is turned into the reason text.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return SystemErrorReason(errno);
    ::close(fd);
    ::unlink(probe.constData());
    return {};
#else
    return info.isWritable() ? QString() : QStringLiteral("нет прав на запись");
#endif
}

QString UserDataFolder()
{
    QString folder = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base-directory rules require, and
    // ~/.local/share is used instead.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        folder = QDir::homePath() + QStringLiteral("/.local/share");
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + ProgramName() + QLatin1Char('/');
}

namespace {
// The system's own folders hold programs, never a user's records, even where this account may
// write to them (root).
bool SystemFolder(const QString& aFolder)
{
#ifdef Q_OS_UNIX
    // Cleaning the path and appending '/' makes "/usr" and "/usr/lib/../bin" both match "/usr/",
    // while "/usrlocal" does not.
    const QString path = QDir::cleanPath(QFileInfo(aFolder).absoluteFilePath()) + QLatin1Char('/');
    for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/etc/", "/boot/"})
        if (path.startsWith(QLatin1String(prefix)))
            return true;
    // The root itself is a system folder; no prefix can match it because "/" is shorter than every
    // prefix.
    return path == QLatin1String("/");
#else
    Q_UNUSED(aFolder);
    return false;
#endif
}
} // namespace

QString DefaultRecordsFolder()
{
    // Asked once per folder: the program's folder does not become writable or stop being so
    // during a run. The device worker asks from its own thread.
    static QMutex mutex;
    static QHash<QString, bool> usable;
    // The folder is computed outside the lock; only the cache lookup and the first probe are
    // serialised.
    const QString folder = ProgramFolder();
    const QMutexLocker lock(&mutex);
    auto known = usable.constFind(folder);
    if (known == usable.constEnd())
        known = usable.insert(folder, !SystemFolder(folder) && QDir().mkpath(folder) && FolderWriteRefusal(folder).isEmpty());
    return *known ? folder : UserDataFolder();
}

// A folder key is honoured only for a plain, non-decrypted scheme; otherwise AppDataFolder plus
// the program name or DefaultRecordsFolder is used. For example, Calibs=/data/c in a plain file
// gives "/data/c/", while the same key in an .otp gives the default folder.
QString TQScheme::ResolveFolder(const QString& aFolder) const
{
    QString folder;
    if (!aFolder.isEmpty() && !FDecrypted)
        folder = aFolder;
    else if (FDecryptedUseHomeDirectory)
        folder = AppDataFolder() + ProgramName();
    else
        folder = DefaultRecordsFolder();
    // Either slash counts as a trailing separator. The folder is created on every call, and a
    // failure throws.
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    if (!QDir().mkpath(folder))
        throw EFitwellError(QStringLiteral("Не удалось создать папку \"%1\"").arg(folder));
    return folder;
}

QString TQScheme::GetCalibsFolder() const
{
    return ResolveFolder(FCalibsFolder);
}

QString TQScheme::GetReportsFolder() const
{
    return ResolveFolder(FReportsFolder);
}

QString TQScheme::GetPrimaryCalibFilePath(const QString& aTechNumber) const
{
    return GetPrimaryCalibFilePathForFolder(aTechNumber, GetCalibsFolder());
}

// An empty extension list returns empty before the number is checked. Otherwise a bad number
// throws before any path is built.
QString TQScheme::GetPrimaryCalibFilePathForFolder(const QString& aTechNumber, const QString& aCalibsFolder) const
{
    if (FCalibExtensions.isEmpty())
        return {};
    if (!IsPlainFileName(aTechNumber))
        throw EFitwellError(
            QStringLiteral("Технологический номер \"%1\" не может быть именем файла калибровки!").arg(aTechNumber));
    QString folder = aCalibsFolder;
    // An empty folder stays empty, giving only "<number>.<ext>". Folder "/c", number "A1" and
    // extension dpcalib give "/c/A1.dpcalib".
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    return QStringLiteral("%1%2.%3").arg(folder, aTechNumber, FCalibExtensions.first());
}

QString TQScheme::GetPrimaryCalibFile(const QString& aTechNumber) const
{
    return GetPrimaryCalibFileForFolder(aTechNumber, GetCalibsFolder());
}

// Unlike the path variant, this never throws for a bad number: IsPlainFileName is checked first
// and an empty text is returned.
QString TQScheme::GetPrimaryCalibFileForFolder(const QString& aTechNumber, const QString& aCalibsFolder) const
{
    if (!IsPlainFileName(aTechNumber))
        return {};
    const QString path = GetPrimaryCalibFilePathForFolder(aTechNumber, aCalibsFolder);
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

// Extensions are tried in scheme order, and the first file that exists wins.
QString TQScheme::GetAnyCalibFile(const QString& aTechNumber) const
{
    if (!IsPlainFileName(aTechNumber))
        return {};
    const QString folder = GetCalibsFolder();
    for (const QString& ext : FCalibExtensions) {
        const QString path = QStringLiteral("%1%2.%3").arg(folder, aTechNumber, ext);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

QString TQScheme::GetReportFile(const QString& aTechNumber) const
{
    const QString folder = GetReportsFolder();
    // A number such as "../x" fails the check and gives "<reports>/invalid_technum.<program>.log".
    if (IsPlainFileName(aTechNumber))
        return QStringLiteral("%1%2.%3.log").arg(folder, aTechNumber, ProgramName());
    return QStringLiteral("%1invalid_technum.%2.log").arg(folder, ProgramName());
}

// Tests every byte value from 0 to 255 and lists the set members in ascending order.
std::vector<int> TQScheme::ExchangeInterfacesToArray(const TExchangeInterfacesSet& aSet)
{
    std::vector<int> out;
    for (int i = 0; i < 256; ++i)
        if (aSet.test(size_t(i)))
            out.push_back(i);
    return out;
}

QString TQScheme::GUIDText() const
{
    return FGUID.toString(QUuid::WithBraces).toUpper();
}

QString QuantityTitle(const QString& aName, const QString& aSymbol)
{
    // Both parts are trimmed first, so a symbol made only of spaces counts as none.
    const QString name = aName.trimmed(), symbol = aSymbol.trimmed();
    if (symbol.isEmpty())
        return name;
    if (name.isEmpty())
        return QStringLiteral("(%1)").arg(symbol);
    return QStringLiteral("%1 (%2)").arg(name, symbol);
}

QString ColumnTitle(const QString& aName, const QString& aSymbol, const QString& aFallback)
{
    if (!aSymbol.trimmed().isEmpty())
        return aSymbol.trimmed();
    return aName.trimmed().isEmpty() ? aFallback : aName.trimmed();
}

bool PointWithinLimits(const TQScheme& aScheme, float aX, float aY)
{
    // NaN means no value and passes. Infinities always fail because a judged value must be finite.
    auto inside = [](float v, float lo, float hi) { return std::isnan(v) || (std::isfinite(v) && v >= lo && v <= hi); };
    return inside(aX, aScheme.FXMin, aScheme.FXMax) && inside(aY, aScheme.FYMin, aScheme.FYMax);
}

QStringList SchemeShortcomings(const TQScheme& aScheme)
{
    QStringList lines;
    // A default-constructed scheme supplies the open limits to compare against.
    const TQScheme open;
    auto quantity = [&](const char* aAxis, const QString& aName, const QString& aSymbol, float aMin, float aMax,
                        float aOpenMin, float aOpenMax) {
        const QString section = QLatin1String(aAxis) + QStringLiteral("Parameter");
        if (aName.trimmed().isEmpty() && aSymbol.trimmed().isEmpty())
            lines << QStringLiteral("у величины %1 нет ни имени, ни обозначения ([%2] Name, Symbol)").arg(QLatin1String(aAxis), section);
        // Either limit left at its default counts, so setting only Min still reports the limits as
        // missing.
        if (aMin == aOpenMin || aMax == aOpenMax)
            lines << QStringLiteral("не заданы пределы %1 ([%2] Min, Max): точки не проверяются на выход за них")
                         .arg(QLatin1String(aAxis), section);
    };
    quantity("X", aScheme.FXName, aScheme.FXSymbol, aScheme.FXMin, aScheme.FXMax, open.FXMin, open.FXMax);
    quantity("Y", aScheme.FYName, aScheme.FYSymbol, aScheme.FYMin, aScheme.FYMax, open.FYMin, open.FYMax);
    QStringList table;
    // The same three conditions as WriteableCalib, listed by key name so the message tells the
    // user what to add.
    if (aScheme.FPointsAddr == -1 && aScheme.FPointsDynamicAddr == -1)
        table << QStringLiteral("DataAddr");
    if (aScheme.FPointsCountAddr == -1 && aScheme.FPointsCountDynamicAddr == -1)
        table << QStringLiteral("CountAddr");
    if (aScheme.FPointsCountSize == -1)
        table << QStringLiteral("CountSize");
    if (!table.isEmpty())
        lines << QStringLiteral("нет адресов таблицы точек ([CalibPoints] %1): чтение и запись калибровки недоступны")
                     .arg(table.join(QStringLiteral(", ")));
    // Without an X address the live value cannot be read, so this is reported separately from the
    // point table.
    if (aScheme.FXAddr == -1)
        lines << QStringLiteral("нет адреса X ([XParameter] Addr): текущее значение не читается из прибора");
    return lines;
}
