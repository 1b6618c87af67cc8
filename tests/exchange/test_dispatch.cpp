// Device-level dispatch for kinds without a transport here, and the path caches.

#include "exchange.h"
#include "exchangestatus.h"
#include "kinds.h"
#include "pathcache.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>

// Every code from 0 to MaxInterfaceKind that is not in DrivenKinds() must be refused by all four
// entry points, and each kind is timed so that a refusal which waits on a timeout fails the test.
TEST(Dispatch, KindsWithoutTransportFailAtOnce)
{
    for (int kind = 0; kind <= MaxInterfaceKind; ++kind) {
        // DrivenKinds() is fetched again for each kind; it is used only to skip the codes that
        // have a transport.
        const std::vector<int> driven = DrivenKinds();
        if (std::find(driven.begin(), driven.end(), kind) != driven.end())
            continue;
        TExchangeInterface ei;
        ei.seteiInterface(kind);
        uint8_t buf[4] = {};
        QString id;
        QElapsedTimer t;
        // The timer starts after setup, so it measures only the four calls; 5000 ms is a loose
        // ceiling for the test, not a timeout of the code under test.
        t.start();
        EXPECT_FALSE(ExchangeRead(ei, 'I', 0, buf, 4, 64)) << kind;
        EXPECT_FALSE(ExchangeWrite(ei, 'I', 0, buf, 4, 64)) << kind;
        EXPECT_FALSE(ExchangeIDRead(ei, id)) << kind;
        // A TExchangeResult tests false on failure, and its Failure field gives the reason, which
        // here must be Unsupported rather than a transport error.
        const TExchangeResult r34 = ExchangeSendDW(ei);
        EXPECT_FALSE(r34) << kind;
        EXPECT_EQ(r34.Failure, TExchangeFailure::Unsupported) << kind;
        EXPECT_LT(t.elapsed(), 5000) << kind; // nothing was waited for
    }
}

// Only driven kinds whose row carries kgComPort are tried; with no eiRS232Port set, the read must
// fail with CannotOpen.
TEST(Dispatch, SerialKindsWithoutPortFail)
{
    for (int kind : DrivenKinds()) {
        // FindKindRow is dereferenced without a check, so every driven kind needs a row.
        if (!(FindKindRow(kind)->Groups & kgComPort))
            continue;
        TExchangeInterface ei;
        ei.seteiInterface(kind);
        uint8_t buf[4] = {};
        const TExchangeResult r35 = ExchangeRead(ei, 'R', 0, buf, 4, 64);
        EXPECT_FALSE(r35) << kind;
        EXPECT_EQ(r35.Failure, TExchangeFailure::CannotOpen) << kind;
    }
}

TEST(PathCache, StoresBackWhatTheTransportLeft)
{
    // The caches are process-wide, so the test starts and ends by clearing them.
    ClearPathCaches();
    bool seenEmpty = false;
    // The callback gets the cached TUSBData for the number by reference, empty at first; what it
    // leaves there is stored even though it returns a failure, and that result is passed back.
    EXPECT_FALSE(RunWithUSBCache("12345678", [&](TUSBData& aData) {
        seenEmpty = aData.Path.isEmpty();
        aData = {QStringLiteral("/dev/hidraw3"), true};
        return ExchangeFail(TExchangeFailure::NoAnswer); // stored back even after a failure
    }));
    EXPECT_TRUE(seenEmpty);
    EXPECT_EQ(LookupUSBData("12345678"), (TUSBData{"/dev/hidraw3", true}));

    TUSBData seen;
    // A second run for the same number sees the stored value.
    EXPECT_TRUE(RunWithUSBCache("12345678", [&](TUSBData& aData) {
        seen = aData;
        return TExchangeResult();
    }));
    EXPECT_EQ(seen, (TUSBData{"/dev/hidraw3", true}));

    // The BLE cache is separate: the USB entry for the same number gives no BLE path until a BLE
    // run stores one.
    EXPECT_FALSE(LookupBLEPath("12345678").has_value());
    RunWithBLECache("12345678", [&](QString& aPath) {
        aPath = "ble-path";
        return TExchangeResult();
    });
    EXPECT_EQ(LookupBLEPath("12345678").value_or(QString()), "ble-path");
    ClearPathCaches();
    EXPECT_FALSE(LookupUSBData("12345678").has_value());
}

TEST(KindTable, NamesKeywordsAndWordsComeFromOneRow)
{
    // Surrounding spaces are ignored and more than one word maps to the same kind; unknown or
    // empty text gives -1.
    EXPECT_EQ(KindFromWord(QStringLiteral("broker485")), ikBroker485);
    EXPECT_EQ(KindFromWord(QStringLiteral("RS485BOX")), ikBroker485);
    EXPECT_EQ(KindFromWord(QStringLiteral(" bluetooth ")), ikRFCOMM);
    EXPECT_EQ(KindFromWord(QStringLiteral("modbus")), -1);
    EXPECT_EQ(KindFromWord(QString()), -1);
    for (const TKindRow& row : KindRows()) {
        EXPECT_EQ(InterfaceKindName(row.Code), QString::fromUtf8(row.Name));
        // Rows whose first keyword is null are skipped; each other keyword must map back to its
        // own row code.
        if (row.Keywords[0]) {
            EXPECT_EQ(InterfaceKindFromKeyword(QString::fromLatin1(row.Keywords[0])), row.Code);
        }
    }
    // The table holds exactly one row per code from 0 to MaxInterfaceKind.
    EXPECT_EQ(KindRows().size(), size_t(MaxInterfaceKind + 1));
}
