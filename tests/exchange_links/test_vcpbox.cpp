// The USB VCP switching box: the output selected over simulated HID (written only when it
// differs), then the serial exchange through the box's port with the broadcast address.

#include "exchange.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "hidbackend.h"
#include "pathcache.h"
#include "simdevice.h"
#include "simframing.h"
#include "simhid.h"
#include "simpty.h"
#include "vcpbox.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

TEST(VCPBox, SelectsOverHIDOnlyWhenNeededThenExchangesOnThePort)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto instrument = std::make_shared<TSimInstrument>();
    instrument->SetNetAddress(9);
    instrument->Poke('I', 0x40, QByteArray("\x0A\x0B", 2));
    auto lineRecorder = std::make_shared<TSimRecorder>();
    TSimPtyServer line(std::make_shared<TSimTextFraming>(std::make_shared<TSimSingleLine>(instrument), lineRecorder));
    ASSERT_TRUE(line.Start(dir.filePath("ttyVCP")));

    auto box = std::make_shared<TSimInstrument>();
    box->SetIdentification("VCP-BOX 55555555");
    auto backend = std::make_shared<TSimHIDBackend>();
    backend->Add({.Device = box, .ProductID = 0x0020, .ReportLength = 33});
    SetHIDBackend(backend);
    ClearPathCaches();

    TExchangeInterface ei;
    ei.seteiInterface(20);
    ei.eiRS232Port = dir.filePath("ttyVCP");
    ei.seteiRS232Speed(4);
    ei.seteiTechNumber(QStringLiteral("55555555"));
    ei.seteiNetAddress(3);
    uint8_t buf[2] = {};
    const TExchangeResult r32 = ExchangeRead(ei, 'I', 0x40, buf, 2, 64);
    ASSERT_TRUE(r32) << r32.Text().toStdString();
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buf), 2), QByteArray("\x0A\x0B", 2));
    EXPECT_EQ(box->Peek('R', VCPOutputAddress, 4), QByteArray("\x03\0\0\0", 4));
    ASSERT_TRUE(LookupUSBData("55555555")) << "stored after the write";
    ASSERT_EQ(lineRecorder->Requests().size(), 1u);
    EXPECT_EQ(lineRecorder->Requests()[0].Net, 0xFFFF);

    // Already on output 3: read, no write, and nothing stored in the cache.
    ClearPathCaches();
    backend->Recorder()->Clear();
    QString id;
    ASSERT_TRUE(ExchangeIDRead(ei, id));
    for (const TSimRequest& r : backend->Recorder()->Requests())
        EXPECT_NE(r.Kind, 'W');
    EXPECT_FALSE(LookupUSBData("55555555"));

    // A box that cannot be reached fails the operation before the line is used.
    lineRecorder->Clear();
    backend->Unplug(0);
    const TExchangeResult r33 = ExchangeRead(ei, 'I', 0x40, buf, 2, 64);
    EXPECT_FALSE(r33);
    EXPECT_EQ(r33.Failure, TExchangeFailure::CannotOpen);
    EXPECT_TRUE(lineRecorder->Requests().empty());
    SetHIDBackend(nullptr);
}
