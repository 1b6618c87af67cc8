/*
 * Starts the simulated instrument behind a text-framed single line on a pty in a temporary folder,
 * and prepares FEI, an interface record that reaches it over the serial kind. Tests check FStarted
 * before they use the link. ExchangeIni gives the same port, speed code 7 and net address 1 as ini
 * text.
 */
#pragma once
// The simulated instrument on a real pty, and a connection record that reaches it.

#include "exchangeinterface.h"
#include "simdevice.h"
#include "simframing.h"
#include "simpty.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class SimInstrumentOnPty {
public:
    SimInstrumentOnPty()
    {
        FPort = FDir.filePath(QStringLiteral("ttyFIT"));
        FDevice = std::make_shared<TSimInstrument>();
        FDevice->SetIdentification("QRM-7 12345678 PID=1005 r1.23");
        FRecorder = std::make_shared<TSimRecorder>();
        FServer = std::make_unique<TSimPtyServer>(
            std::make_shared<TSimTextFraming>(std::make_shared<TSimSingleLine>(FDevice), FRecorder));
        QString error;
        FStarted = FServer->Start(FPort, &error);
        EXPECT_TRUE(FStarted) << error.toStdString();
        FEI.seteiInterface(ikCOM);
        FEI.eiRS232Port = FPort;
        FEI.seteiNetAddress(1);
        FEI.seteiRS232Speed(7);
    }

    QByteArray ExchangeIni() const
    {
        return QStringLiteral("[ExchangeInterface]\neiInterface=1\neiRS232Port=%1\neiRS232Speed=7\neiNetAddress=1\n")
            .arg(FPort)
            .toUtf8();
    }

    // Declared first, so the folder exists before the constructor names the pty inside it, and it
    // is removed only after the server is destroyed.
    QTemporaryDir FDir;
    QString FPort;
    bool FStarted = false;
    std::shared_ptr<TSimInstrument> FDevice;
    std::shared_ptr<TSimRecorder> FRecorder;
    std::unique_ptr<TSimPtyServer> FServer;
    TExchangeInterface FEI;
};
