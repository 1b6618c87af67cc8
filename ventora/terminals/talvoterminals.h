#pragma once
// Device-protocol terminals: thin adapters that keep the settings identifying the device on one
// transport and forward memory reads, writes and the identification query to the exchange
// library (one complete transaction per call; no state besides the settings).

#include "communicationterminal.h"
#include "exchangestatus.h"

#include <QString>

#include <cstdint>

class TExchangeInterface;

class ICommunicationTerminalTalvo : public virtual ICommunicationTerminal {
public:
    // Never throw; a failure carries its reason (settings that reach no device are a bad request).
    virtual TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) = 0;
    virtual TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) = 0;
    // Empties aIDString first, so a failure leaves it empty.
    virtual TExchangeResult IDRead(QString& aIDString) = 0;
};

class TCommunicationTerminalTalvo : public TCommunicationTerminal, public ICommunicationTerminalTalvo {
public:
    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) override;
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override;
    TExchangeResult IDRead(QString& aIDString) override;

protected:
    // The connection record the exchange library dispatches on; false when the settings
    // cannot be expressed (the operation then fails).
    virtual bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const = 0;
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

    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) override;
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override;
    TExchangeResult IDRead(QString& aIDString) override;

protected:
    bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const override;
    int COMChunk() const override;

private:
    bool Usable() const;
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

    // The rig program's form of the transport: the device is found anew for every operation and
    // each operation holds the device's own lock (not the calibration program's cached path).
    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) override;
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override;
    TExchangeResult IDRead(QString& aIDString) override;

protected:
    struct TTechNumberLink {
        TExchangeResult (*Read)(const QByteArray& aTechNumber, char aMem, uint32_t aAddr, void* aData,
                                uint16_t aCount);
        TExchangeResult (*Write)(const QByteArray& aTechNumber, char aMem, uint32_t aAddr, const void* aData,
                                 uint16_t aCount);
        TExchangeResult (*IDRead)(const QByteArray& aTechNumber, QString& aIDString);
    };
    virtual const TTechNumberLink& Link() const = 0;
    bool MakeTechNumberInterface(TExchangeInterface& aExchangeInterface, int aKind) const;

private:
    bool Usable() const;
};

class TCommunicationTerminalTalvoUSB : public TCommunicationTerminalTalvoTechNumber {
public:
    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    static TCommunicationTerminalClass StaticClass();

protected:
    bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const override;
    const TTechNumberLink& Link() const override;
};

class TCommunicationTerminalTalvoBLE : public TCommunicationTerminalTalvoTechNumber {
public:
    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    static TCommunicationTerminalClass StaticClass();

protected:
    bool MakeExchangeInterface(TExchangeInterface& aExchangeInterface) const override;
    const TTechNumberLink& Link() const override;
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
