#pragma once
// A communication terminal: one way of reaching the rig's control block, with its settings.
// Terminals are shared (std::shared_ptr) and hold no connection. Kinds are looked up by class
// name in a registry; each kind's factory plays the role of a virtual constructor, so a kind
// descriptor alone creates an instance with that kind's defaults.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TCustomIniFile;
class TCommunicationTerminal;

// Descriptor of a terminal kind (the "class reference").
struct TCommunicationTerminalKind {
    QString ClassName;                                          // also the stored value of "Terminal"
    std::function<QString()> CommunicationTerminalName;         // class-level display name
    std::function<std::shared_ptr<TCommunicationTerminal>()> Create; // new instance with the kind's defaults
};
using TCommunicationTerminalClass = const TCommunicationTerminalKind*;

class ICommunicationTerminal {
public:
    virtual ~ICommunicationTerminal() = default;
    virtual void Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const = 0;
    virtual void Load(const TCustomIniFile& aCustomIniFile, const QString& aSection) = 0;
    // Through a file opened as an in-memory ini file. Save throws std::runtime_error when the
    // file cannot be written.
    virtual void Save(const QString& aFile, const QString& aSection) const = 0;
    virtual void Load(const QString& aFile, const QString& aSection) = 0;
};

class TCommunicationTerminal : public virtual ICommunicationTerminal {
public:
    TCommunicationTerminal() = default;
    ~TCommunicationTerminal() override = default;
    TCommunicationTerminal(const TCommunicationTerminal&) = delete;
    TCommunicationTerminal& operator=(const TCommunicationTerminal&) = delete;

    // The kind of this object; every kind overrides it.
    virtual TCommunicationTerminalClass ClassType() const { return StaticClass(); }
    QString ClassName() const { return ClassType()->ClassName; }
    QString CommunicationTerminalName() const { return ClassType()->CommunicationTerminalName(); }

    virtual QString Description() const;
    void Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const override;
    void Load(const TCustomIniFile& aCustomIniFile, const QString& aSection) override;
    void Save(const QString& aFile, const QString& aSection) const override;
    void Load(const QString& aFile, const QString& aSection) override;

    // The settings frame of this terminal's kind, or nullptr (no frame registered).
    QObject* CreateCommunicationTerminalSettingsFrame(QObject* aOwner) const;

    static TCommunicationTerminalClass StaticClass();
    static QString StaticCommunicationTerminalName(); // "Отсутствует"
};
using PCommunicationTerminal = std::shared_ptr<TCommunicationTerminal>;

// The one descriptor of kind T (for T::StaticClass): its class name, display name and factory.
template <class T>
TCommunicationTerminalClass TerminalKindOf(const char* aClassName, const char* aName)
{
    static const TCommunicationTerminalKind kind{QString::fromLatin1(aClassName),
                                                  [aName] { return QString::fromUtf8(aName); },
                                                  [] { return std::make_shared<T>(); }};
    return &kind;
}

// Registry of kinds. Holds the nine standard kinds from the start; further kinds may be appended.
// A kind registered twice (same class name) keeps its first entry.
// The kinds built into the program, in the order of the kind selector (builtinterminals.cpp).
std::vector<TCommunicationTerminalClass> BuiltinCommunicationTerminalClasses();
void RegisterCommunicationTerminalClass(TCommunicationTerminalClass aClass);
std::vector<TCommunicationTerminalClass> RegisteredCommunicationTerminalClasses();
// Case-insensitive look-up; nullptr when not registered.
TCommunicationTerminalClass FindCommunicationTerminalClass(const QString& aClassName);

// Recreates the terminal a section describes; the fallback (no terminal) for a missing, empty or
// unregistered "Terminal" value.
PCommunicationTerminal LoadCommunicationTerminal(const TCustomIniFile& aCustomIniFile, const QString& aSection);
PCommunicationTerminal LoadCommunicationTerminal(const QString& aFile, const QString& aSection);

// Seam for the settings frames: the GUI registers one factory per kind (by class name) and the
// dialog asks the kind for its frame. The frame is a QObject (a widget in the GUI) owned by aOwner.
using TCommunicationTerminalSettingsFrameFactory = std::function<QObject*(QObject* aOwner)>;
void RegisterCommunicationTerminalSettingsFrame(const QString& aClassName,
                                                TCommunicationTerminalSettingsFrameFactory aFactory);
QObject* CreateCommunicationTerminalSettingsFrame(TCommunicationTerminalClass aClass, QObject* aOwner);
