/*
 * Sets up and tears down a demo run around one simulated instrument. Start makes the demo folder,
 * points this process's AppData at it, copies the embedded scheme and calibration, restores the
 * instrument's memory, serves it on a pty and as a simulated HID device, writes a connection file
 * and starts a timer feeding live readings. Parameters needs Start to have set the folder first,
 * and Stop undoes each step taken and saves the memory for the next run.
 */
#include "fitwelldemo.h"

#include "files.h"
#include "hidbackend.h"
#include "simdevice.h"
#include "simframing.h"
#include "simhid.h"
#include "simpty.h"
#include "singles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {
// Nothing reads the demo's requests and it may run for days: they are counted, never kept.
std::shared_ptr<TSimRecorder> DemoRecorder()
{
    return std::make_shared<TSimRecorder>(0);
}

bool CopyResource(const QString& aResource, const QString& aTarget, bool aReplace, QString* aError)
{
    // Without aReplace an existing target is left alone and counts as success; aError must point
    // somewhere.
    if (!aReplace && QFileInfo::exists(aTarget))
        return true;
    QFile in(aResource);
    if (!in.open(QIODevice::ReadOnly)) {
        *aError = QStringLiteral("Нет встроенного файла %1").arg(aResource);
        return false;
    }
    return WriteFileAtomic(aTarget, in.readAll(), aError);
}

// A platinum thermometer near 0 °C: R = 100 * (1 + 0.00385 T).
float Resistance(float aTemperature)
{
    // At 20 °C this gives 107.7.
    return 100.0f * (1.0f + 0.00385f * aTemperature);
}
// The instrument's own housing warms up slowly towards 31 °C.
float HousingTemperature(int aTick)
{
    // 25 at tick 0, rising towards 31 with a time constant of 400 ticks (200 s at the 500 ms
    // timer), plus a ripple of ±0.2.
    return 31.0f - 6.0f * float(std::exp(-aTick / 400.0)) + 0.2f * float(std::sin(aTick / 7.0));
}
} // namespace

TFitwellDemo::TFitwellDemo() = default;

TFitwellDemo::~TFitwellDemo()
{
    Stop();
}

QString TFitwellDemo::PortPath() const
{
    return FRunDir.filePath(QStringLiteral("ttyFIT"));
}

bool TFitwellDemo::Start(QString* aError)
{
    QString error;
    if (!FRunDir.isValid()) {
        *aError = QStringLiteral("Не удалось создать временную папку");
        return false;
    }
    // Taken from the user's own AppData before the variable is changed below.
    FFolder = AppDataFolder() + QStringLiteral("fitwell-demo/");
    if (!QDir().mkpath(FFolder + QStringLiteral("fitwell"))) {
        *aError = QStringLiteral("Не удалось создать папку \"%1\"").arg(FFolder);
        return false;
    }
    // Everything per-user of this run goes to the demo folder.
    qputenv("AppData", QFile::encodeName(FFolder));
    const QString calib = FFolder + QStringLiteral("fitwell/") + QLatin1String(TechNumber) + QStringLiteral(".dpcalib");
    // The scheme is replaced on every start, the calibration only when missing, so one saved
    // during the demo survives.
    if (!CopyResource(QStringLiteral(":/demo/thermo.ini"), FFolder + QStringLiteral("thermo.ini"), true, &error)
        || !CopyResource(QStringLiteral(":/demo/demo.dpcalib"), calib, false, &error)) {
        *aError = error;
        return false;
    }

    FInstrument = std::make_shared<TSimInstrument>();
    FInstrument->SetIdentification(QByteArray("QRM-DEMO ") + TechNumber + " r1.05");
    const QString memory = FFolder + QStringLiteral("instrument.txt");
    // A memory file that fails to load leaves a fresh instrument, not a partly loaded one.
    if (!QFileInfo::exists(memory) || !FInstrument->LoadMemory(memory, &error)) {
        FInstrument = std::make_shared<TSimInstrument>();
        FInstrument->SetIdentification(QByteArray("QRM-DEMO ") + TechNumber + " r1.05");
    }
    // Written after any loaded memory, so that memory cannot replace the technological number the
    // /tn switch names.
    FInstrument->Poke('I', 0x0010, QByteArray(TechNumber));
    FServer = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
        std::make_shared<TSimSingleLine>(FInstrument), DemoRecorder()));
    if (!FServer->Start(PortPath(), &error)) {
        *aError = QStringLiteral("Не удалось запустить симулятор прибора: %1").arg(error);
        return false;
    }
    // The instrument listens at 115200 only, as a real one set up so: the serial search finds it there.
    FServer->SetLineSpeed(DemoBaud);
    // The same instrument on USB, for the connection dialog's USB search and the USB kind.
    auto hid = std::make_shared<TSimHIDBackend>(DemoRecorder());
    // The HID device wraps the same instrument object, so both connections see one memory and the
    // same live values.
    hid->Add({.Device = FInstrument});
    SetHIDBackend(hid);
    FHIDPlugged = true;
    const QByteArray exchange = QStringLiteral("[ExchangeInterface]\neiInterface=1\neiRS232Port=%1\neiRS232Speed=7\n"
                                               "eiNetAddress=1\n")
                                    .arg(PortPath())
                                    .toUtf8();
    // The connection file lives in the temporary run folder and names the pty path.
    if (!WriteFileAtomic(FRunDir.filePath(QStringLiteral("exchange.ini")), exchange, &error)) {
        *aError = error;
        return false;
    }
    // Live values: the thermometer drifts slowly around 20 °C.
    FLiveTimer = new QTimer;
    QObject::connect(FLiveTimer, &QTimer::timeout, [this] {
        // t swings between 18 and 22 over about 126 ticks (about 63 s); the resistance gets 0,
        // 0.01 or 0.02 added by tick, so repeated readings differ.
        const float t = 20.0f + 2.0f * float(std::sin(++FTick / 20.0));
        FInstrument->Poke('R', 0x0000, SingleBytes(Resistance(t) + 0.01f * float(FTick % 3)));
        FInstrument->Poke('R', 0x0004, SingleBytes(t));
        FInstrument->Poke('R', 0x0008, SingleBytes(HousingTemperature(FTick)));
    });
    FLiveTimer->start(500);
    FInstrument->Poke('R', 0x0000, SingleBytes(Resistance(20)));
    FInstrument->Poke('R', 0x0004, SingleBytes(20));
    FInstrument->Poke('R', 0x0008, SingleBytes(HousingTemperature(0)));
    return true;
}

QStringList TFitwellDemo::Parameters(const QStringList& aUserParameters) const
{
    auto given = [&](const QString& aName) {
        // A switch counts as given when it starts with / or - and its name begins with aName in
        // any case, so "/Scheme:x" and "-tn:1" both count.
        for (const QString& p : aUserParameters)
            if (p.size() > 1 && (p[0] == QLatin1Char('/') || p[0] == QLatin1Char('-'))
                && p.mid(1).startsWith(aName, Qt::CaseInsensitive))
                return true;
        return false;
    };
    QStringList result = aUserParameters;
    if (!given(QStringLiteral("scheme")))
        result << QStringLiteral("/scheme:") + FFolder + QStringLiteral("thermo.ini");
    if (!given(QStringLiteral("exchange")))
        result << QStringLiteral("/exchange:") + FRunDir.filePath(QStringLiteral("exchange.ini"));
    if (!given(QStringLiteral("tn")))
        result << QStringLiteral("/tn:") + QLatin1String(TechNumber);
    if (!given(QStringLiteral("calib")))
        result << QStringLiteral("/calib:") + FFolder + QStringLiteral("fitwell/") + QLatin1String(TechNumber)
                      + QStringLiteral(".dpcalib");
    return result;
}

void TFitwellDemo::Stop()
{
    // The timer goes first, since its handler uses FInstrument, which is reset below; every step
    // is guarded, so a second Stop from the destructor does nothing more.
    delete FLiveTimer;
    FLiveTimer = nullptr;
    if (FServer) {
        FServer->Stop();
        FServer.reset();
    }
    if (FHIDPlugged) {
        SetHIDBackend(nullptr);
        FHIDPlugged = false;
    }
    if (FInstrument && !FFolder.isEmpty()) {
        QString error;
        // Only once Start got as far as the folder; a failure to save is not reported.
        FInstrument->SaveMemory(FFolder + QStringLiteral("instrument.txt"), &error);
        FInstrument.reset();
    }
}
