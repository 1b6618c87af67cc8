#pragma once
// Device-protocol terminals: thin adapters that keep the settings identifying the device on one
// transport and turn them into the exchange library's connection (a record and the rig program's
// form of its kind); every read, write and identification query goes through its operation
// (operation.h). No state besides the settings.

#include "communicationterminal.h"
#include "exchangestatus.h"

#include <QString>

#include <cstdint>
#include <memory>

class TExchangeInterface;
struct TLinkForm;

// Frames of one operation on a terminal's link (the rig's connection steps, one poll, the stop):
// where the link allows, the port is opened and its lock taken once for all of them. The frames
// on the wire are those of the single calls; other programs wait for the link until it ends.
// Never throw; a failure carries its reason (settings that reach no device are a bad request).
class ITalvoOperation {
public:
    virtual ~ITalvoOperation() = default;
    virtual TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) = 0;
    virtual TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) = 0;
    // Empties aIDString first, so a failure leaves it empty.
    virtual TExchangeResult IDRead(QString& aIDString) = 0;
};
using PTalvoOperation = std::unique_ptr<ITalvoOperation>;

class ICommunicationTerminalTalvo : public virtual ICommunicationTerminal {
public:
    // One operation on the terminal's link; it ends when the object goes. Its calls come from the
    // thread that began it.
    virtual PTalvoOperation BeginOperation() = 0;
    // Each an operation of its own.
    virtual TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) = 0;
    virtual TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) = 0;
    virtual TExchangeResult IDRead(QString& aIDString) = 0;
};

class TCommunicationTerminalTalvo : public TCommunicationTerminal, public ICommunicationTerminalTalvo {
public:
    PTalvoOperation BeginOperation() override;
    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) override;
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override;
    TExchangeResult IDRead(QString& aIDString) override;

protected:
    // The connection record and form the exchange library's operation is made from; false when
    // the settings cannot be expressed (every call then fails as a bad request).
    virtual bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const = 0;
    virtual void MakeLinkForm(TLinkForm&) const {}
    virtual int COMChunk() const { return 64; }
};
using PCommunicationTerminalTalvo = std::shared_ptr<TCommunicationTerminalTalvo>;

class TCommunicationTerminalTalvoCOM : public TCommunicationTerminalTalvo {
public:
    QString Port;
    uint32_t Speed = 115200;
    uint16_t Address = 1;
    uint16_t COMBlock = 64;

    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    QString Description() const override;
    void Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const override;
    void Load(const TCustomIniFile& aCustomIniFile, const QString& aSection) override;
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;
    static TCommunicationTerminalClass StaticClass();

protected:
    bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const override;
    // Any baud rate the port takes.
    void MakeLinkForm(TLinkForm& aForm) const override;
    int COMChunk() const override;
};

// Common part of the USB and BLE kinds (found by tech number).
class TCommunicationTerminalTalvoTechNumber : public TCommunicationTerminalTalvo {
public:
    QString TechNumber = QStringLiteral("10000000");

    QString Description() const override;
    void Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const override;
    void Load(const TCustomIniFile& aCustomIniFile, const QString& aSection) override;
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;

protected:
    bool MakeTechNumberInterface(TExchangeInterface& aExchangeInterface, int aKind) const;
    // The rig program's form of the transport: the device is found anew for every call, which
    // holds the device's own lock (not the calibration program's cached path).
    void MakeLinkForm(TLinkForm& aForm) const override;
};

class TCommunicationTerminalTalvoUSB : public TCommunicationTerminalTalvoTechNumber {
public:
    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    static TCommunicationTerminalClass StaticClass();

protected:
    bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const override;
};

class TCommunicationTerminalTalvoBLE : public TCommunicationTerminalTalvoTechNumber {
public:
    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    static TCommunicationTerminalClass StaticClass();

protected:
    bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const override;
};

// Common part of the UDP and Wi-Fi kinds (host and port).
class TCommunicationTerminalTalvoNetwork : public TCommunicationTerminalTalvo {
public:
    QString Host;
    uint16_t Port = 1337;

    QString Description() const override;
    void Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const override;
    void Load(const TCustomIniFile& aCustomIniFile, const QString& aSection) override;
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;

protected:
    bool MakeNetworkInterface(TExchangeInterface& aExchangeInterface, int aKind) const;
};

class TCommunicationTerminalTalvoUDP : public TCommunicationTerminalTalvoNetwork {
public:
    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    static TCommunicationTerminalClass StaticClass();

protected:
    bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const override;
};

class TCommunicationTerminalTalvoWiFi : public TCommunicationTerminalTalvoNetwork {
public:
    TCommunicationTerminalTalvoWiFi() { Port = 502; }

    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    static TCommunicationTerminalClass StaticClass();

protected:
    bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const override;
};
