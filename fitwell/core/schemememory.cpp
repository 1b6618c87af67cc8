/*
 * Keeps a JSON file that maps calibrations, by tech number and by folder, to the scheme file last
 * used with them. Nothing is cached: Recall and Remember each read the whole file again. Recall
 * tries the tech-number entry before the folder entry and returns the first scheme whose file
 * still exists. Remember puts the pair at the front of both lists and rewrites the file
 * atomically.
 */
#include "schemememory.h"

#include "files.h"
#include "programinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// JSON, not an ini file: folder names may hold any character an ini key cannot ("=", ";", "[").
const QLatin1String FoldersKey("folders");
const QLatin1String TechNumbersKey("techNumbers");

// cleanPath makes one folder written in different ways give one key.
QString FolderOf(const QString& aCalibFile)
{
    return QDir::cleanPath(QFileInfo(aCalibFile).absolutePath());
}

QJsonObject ReadMemory(const QString& aFile)
{
    QByteArray data;
    if (!QFileInfo::exists(aFile) || !ReadWholeFile(aFile, data, MaxSettingsFileSize))
        return {};
    // A damaged memory is no memory: it is rebuilt by the next remembered pair.
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    // JSON that does not parse, or is not an object, counts as empty.
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Returns the first entry with the key, which is the newest, since Put keeps the newest first.
QString Find(const QJsonObject& aMemory, QLatin1String aKind, const QString& aKey)
{
    for (const QJsonValue& v : aMemory.value(aKind).toArray()) {
        const QJsonObject entry = v.toObject();
        if (entry.value(QLatin1String("key")).toString() == aKey)
            return entry.value(QLatin1String("scheme")).toString();
    }
    return {};
}

QJsonArray Put(const QJsonArray& aEntries, const QString& aKey, const QString& aScheme)
{
    // The new pair goes first. Older entries with the same key or an empty key are dropped, and
    // the list stops at MaxEntries counting the new pair, so with 200 entries the oldest one falls
    // off.
    QJsonArray result{QJsonObject{{QLatin1String("key"), aKey}, {QLatin1String("scheme"), aScheme}}};
    for (const QJsonValue& v : aEntries) {
        if (result.size() >= TSchemeMemory::MaxEntries)
            break;
        const QJsonObject entry = v.toObject();
        if (entry.value(QLatin1String("key")).toString() != aKey && !entry.value(QLatin1String("key")).toString().isEmpty())
            result.append(entry);
    }
    return result;
}

} // namespace

// An empty path selects DefaultFile().
TSchemeMemory::TSchemeMemory(QString aFile) : FFile(aFile.isEmpty() ? DefaultFile() : std::move(aFile)) {}

QString TSchemeMemory::DefaultFile()
{
    return AppDataFolder() + ProgramName() + QStringLiteral("/schemes.json");
}

QString TSchemeMemory::TechNumberOf(const QString& aCalibFile)
{
    // The name must start with exactly eight digits followed by a dot or the end.
    // "24681357.dpcalib" gives "24681357"; "123456789.x" gives nothing.
    static const QRegularExpression digits(QStringLiteral("^([0-9]{8})(\\.|$)"));
    const QRegularExpressionMatch m = digits.match(QFileInfo(aCalibFile).fileName());
    return m.hasMatch() ? m.captured(1) : QString();
}

QString TSchemeMemory::Recall(const QString& aCalibFile) const
{
    if (aCalibFile.isEmpty())
        return {};
    const QJsonObject memory = ReadMemory(FFile);
    QStringList candidates;
    // A calibration without a tech number is looked up by folder only.
    if (const QString tech = TechNumberOf(aCalibFile); !tech.isEmpty())
        candidates << Find(memory, TechNumbersKey, tech);
    candidates << Find(memory, FoldersKey, FolderOf(aCalibFile));
    // An entry whose scheme file is gone is passed over, so the folder entry can still answer.
    for (const QString& scheme : candidates)
        if (!scheme.isEmpty() && QFileInfo(scheme).isFile())
            return scheme;
    return {};
}

bool TSchemeMemory::Remember(const QString& aCalibFile, const QString& aSchemeFile, QString* aError) const
{
    // Nothing to store counts as success.
    if (aCalibFile.isEmpty() || aSchemeFile.isEmpty())
        return true;
    // Stored as an absolute path, so Recall works from any current directory.
    const QString scheme = QFileInfo(aSchemeFile).absoluteFilePath();
    QJsonObject memory = ReadMemory(FFile);
    const QString tech = TechNumberOf(aCalibFile);
    if (!tech.isEmpty())
        memory.insert(TechNumbersKey, Put(memory.value(TechNumbersKey).toArray(), tech, scheme));
    memory.insert(FoldersKey, Put(memory.value(FoldersKey).toArray(), FolderOf(aCalibFile), scheme));
    QDir().mkpath(QFileInfo(FFile).absolutePath());
    return WriteFileAtomic(FFile, QJsonDocument(memory).toJson(), aError, TFileOrigin::Program);
}
