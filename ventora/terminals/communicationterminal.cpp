#include "communicationterminal.h"

#include "meminifile.h"

#include <QHash>

#include <mutex>

namespace {

struct Registry {
    std::mutex Lock;
    std::vector<TCommunicationTerminalClass> Classes;
    QHash<QString, TCommunicationTerminalSettingsFrameFactory> Frames; // upper-cased class name
};

Registry& TheRegistry()
{
    // The standard kinds are present from the first use, so no start-up code is needed
    // (static libraries drop unreferenced registration objects).
    static Registry* LRegistry = [] {
        auto* LResult = new Registry;
        LResult->Classes = BuiltinCommunicationTerminalClasses();
        return LResult;
    }();
    return *LRegistry;
}

} // namespace

QString TCommunicationTerminal::StaticCommunicationTerminalName()
{
    return QStringLiteral("Отсутствует");
}

TCommunicationTerminalClass TCommunicationTerminal::StaticClass()
{
    static const TCommunicationTerminalKind LKind{
        QStringLiteral("TCommunicationTerminal"), &TCommunicationTerminal::StaticCommunicationTerminalName,
        [] { return std::make_shared<TCommunicationTerminal>(); }};
    return &LKind;
}

QString TCommunicationTerminal::Description() const
{
    return QStringLiteral("[%1]").arg(CommunicationTerminalName());
}

void TCommunicationTerminal::Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const
{
    aCustomIniFile.EraseSection(aSection);
    aCustomIniFile.WriteString(aSection, QStringLiteral("Terminal"), ClassName());
}

void TCommunicationTerminal::Load(const TCustomIniFile&, const QString&) {}

void TCommunicationTerminal::Save(const QString& aFile, const QString& aSection) const
{
    TMemIniFile LIni(aFile);
    Save(LIni, aSection);
    LIni.UpdateFile();
}

void TCommunicationTerminal::Load(const QString& aFile, const QString& aSection)
{
    const TMemIniFile LIni(aFile);
    Load(LIni, aSection);
}

QObject* TCommunicationTerminal::CreateCommunicationTerminalSettingsFrame(QObject* aOwner) const
{
    return ::CreateCommunicationTerminalSettingsFrame(ClassType(), aOwner);
}

void RegisterCommunicationTerminalClass(TCommunicationTerminalClass aClass)
{
    if (!aClass)
        return;
    Registry& LRegistry = TheRegistry();
    std::lock_guard LGuard(LRegistry.Lock);
    for (TCommunicationTerminalClass LClass : LRegistry.Classes)
        if (LClass->ClassName.toUpper() == aClass->ClassName.toUpper())
            return;
    LRegistry.Classes.push_back(aClass);
}

std::vector<TCommunicationTerminalClass> RegisteredCommunicationTerminalClasses()
{
    Registry& LRegistry = TheRegistry();
    std::lock_guard LGuard(LRegistry.Lock);
    return LRegistry.Classes;
}

TCommunicationTerminalClass FindCommunicationTerminalClass(const QString& aClassName)
{
    const QString LName = aClassName.toUpper();
    if (LName.isEmpty())
        return nullptr;
    for (TCommunicationTerminalClass LClass : RegisteredCommunicationTerminalClasses())
        if (LClass->ClassName.toUpper() == LName)
            return LClass;
    return nullptr;
}

PCommunicationTerminal LoadCommunicationTerminal(const TCustomIniFile& aCustomIniFile, const QString& aSection)
{
    const QString LName = aCustomIniFile.ReadString(aSection, QStringLiteral("Terminal"), QString());
    TCommunicationTerminalClass LClass = FindCommunicationTerminalClass(LName);
    PCommunicationTerminal LResult = LClass ? LClass->Create() : std::make_shared<TCommunicationTerminal>();
    if (!LResult)
        LResult = std::make_shared<TCommunicationTerminal>();
    LResult->Load(aCustomIniFile, aSection);
    return LResult;
}

PCommunicationTerminal LoadCommunicationTerminal(const QString& aFile, const QString& aSection)
{
    const TMemIniFile LIni(aFile);
    return LoadCommunicationTerminal(LIni, aSection);
}

void RegisterCommunicationTerminalSettingsFrame(const QString& aClassName,
                                                TCommunicationTerminalSettingsFrameFactory aFactory)
{
    Registry& LRegistry = TheRegistry();
    std::lock_guard LGuard(LRegistry.Lock);
    LRegistry.Frames.insert(aClassName.toUpper(), std::move(aFactory));
}

QObject* CreateCommunicationTerminalSettingsFrame(TCommunicationTerminalClass aClass, QObject* aOwner)
{
    if (!aClass)
        return nullptr;
    TCommunicationTerminalSettingsFrameFactory LFactory;
    {
        Registry& LRegistry = TheRegistry();
        std::lock_guard LGuard(LRegistry.Lock);
        LFactory = LRegistry.Frames.value(aClass->ClassName.toUpper());
    }
    return LFactory ? LFactory(aOwner) : nullptr;
}
