/*
 * Implements the base terminal kind, which stands for no terminal, and a process-wide registry of
 * kinds and settings-frame factories. The registry is created on first use already holding the
 * built-in kinds, and every access takes its mutex. Look-ups compare upper-cased class names.
 * Loading reads the "Terminal" value of a section, finds the kind, creates an instance through its
 * factory, and lets that instance read its own settings. An unknown name falls back to the base
 * terminal.
 */
#include "communicationterminal.h"

#include "meminifile.h"

#include <QHash>

#include <mutex>

namespace {

struct Registry {
    std::mutex Lock;
    std::vector<TCommunicationTerminalClass> Classes;
    // Frames are keyed by the upper-cased class name. Classes keep their registration order.
    QHash<QString, TCommunicationTerminalSettingsFrameFactory> Frames; // upper-cased class name
};

Registry& TheRegistry()
{
    // The standard kinds are present from the first use, so no start-up code is needed
    // (static libraries drop unreferenced registration objects).
    static Registry* registry = [] {
        // Allocated once and never deleted, so calls made during static destruction still find it.
        // The lambda runs only once, even when first calls race.
        auto* result = new Registry;
        result->Classes = BuiltinCommunicationTerminalClasses();
        return result;
    }();
    return *registry;
}

} // namespace

QString TCommunicationTerminal::StaticCommunicationTerminalName()
{
    return QStringLiteral("Отсутствует");
}

TCommunicationTerminalClass TCommunicationTerminal::StaticClass()
{
    // One static descriptor per kind, so each kind has a single address and kinds can be compared
    // by pointer.
    static const TCommunicationTerminalKind kind{
        QStringLiteral("TCommunicationTerminal"), &TCommunicationTerminal::StaticCommunicationTerminalName,
        [] { return std::make_shared<TCommunicationTerminal>(); }};
    return &kind;
}

QString TCommunicationTerminal::Description() const
{
    // Example: "[Отсутствует]" for the base kind.
    return QStringLiteral("[%1]").arg(CommunicationTerminalName());
}

void TCommunicationTerminal::Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const
{
    // Erasing first drops keys left in the section by a kind saved there earlier.
    aCustomIniFile.EraseSection(aSection);
    aCustomIniFile.WriteString(aSection, QStringLiteral("Terminal"), ClassName());
}

void TCommunicationTerminal::Load(const TCustomIniFile&, const QString&) {}

void TCommunicationTerminal::Save(const QString& aFile, const QString& aSection) const
{
    TMemIniFile ini(aFile);
    Save(ini, aSection);
    // Nothing reaches the disk until UpdateFile.
    ini.UpdateFile();
}

void TCommunicationTerminal::Load(const QString& aFile, const QString& aSection)
{
    const TMemIniFile ini(aFile);
    Load(ini, aSection);
}

QObject* TCommunicationTerminal::CreateCommunicationTerminalSettingsFrame(QObject* aOwner) const
{
    return ::CreateCommunicationTerminalSettingsFrame(ClassType(), aOwner);
}

void RegisterCommunicationTerminalClass(TCommunicationTerminalClass aClass)
{
    // A null class is ignored. A name already present, compared case-insensitively, keeps its
    // first entry, so the built-in kinds cannot be replaced.
    if (!aClass)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Lock);
    for (TCommunicationTerminalClass theKind : registry.Classes)
        if (theKind->ClassName.toUpper() == aClass->ClassName.toUpper())
            return;
    registry.Classes.push_back(aClass);
}

std::vector<TCommunicationTerminalClass> RegisteredCommunicationTerminalClasses()
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Lock);
    // Returns a copy, so callers iterate without holding the lock. FindCommunicationTerminalClass
    // relies on this, because the mutex is not recursive.
    return registry.Classes;
}

TCommunicationTerminalClass FindCommunicationTerminalClass(const QString& aClassName)
{
    const QString name = aClassName.toUpper();
    if (name.isEmpty())
        return nullptr;
    for (TCommunicationTerminalClass theKind : RegisteredCommunicationTerminalClasses())
        if (theKind->ClassName.toUpper() == name)
            return theKind;
    return nullptr;
}

PCommunicationTerminal LoadCommunicationTerminal(const TCustomIniFile& aCustomIniFile, const QString& aSection)
{
    const QString name = aCustomIniFile.ReadString(aSection, QStringLiteral("Terminal"), QString());
    TCommunicationTerminalClass theKind = FindCommunicationTerminalClass(name);
    // A missing key reads as empty, finds no kind, and gives the base terminal. A factory that
    // returns null falls back the same way. Load then runs on whichever instance resulted.
    PCommunicationTerminal result = theKind ? theKind->Create() : std::make_shared<TCommunicationTerminal>();
    if (!result)
        result = std::make_shared<TCommunicationTerminal>();
    result->Load(aCustomIniFile, aSection);
    return result;
}

PCommunicationTerminal LoadCommunicationTerminal(const QString& aFile, const QString& aSection)
{
    const TMemIniFile ini(aFile);
    return LoadCommunicationTerminal(ini, aSection);
}

void RegisterCommunicationTerminalSettingsFrame(const QString& aClassName,
                                                TCommunicationTerminalSettingsFrameFactory aFactory)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Lock);
    // QHash::insert replaces an earlier factory for the same name, so here the last registration
    // wins.
    registry.Frames.insert(aClassName.toUpper(), std::move(aFactory));
}

QObject* CreateCommunicationTerminalSettingsFrame(TCommunicationTerminalClass aClass, QObject* aOwner)
{
    if (!aClass)
        return nullptr;
    TCommunicationTerminalSettingsFrameFactory factory;
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.Lock);
        // The factory is copied out under the lock and called after the lock is released, so a
        // factory that itself uses the registry cannot deadlock.
        factory = registry.Frames.value(aClass->ClassName.toUpper());
    }
    // With no registered factory, the default std::function is empty and nullptr is returned.
    return factory ? factory(aOwner) : nullptr;
}
