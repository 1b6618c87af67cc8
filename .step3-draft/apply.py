import re,shutil
W='/work/wt/h21/'
shutil.copy('/tmp/h21step3/operation.h',W+'exchange/operation.h')
shutil.copy('/tmp/h21step3/operation.cpp',W+'exchange/operation.cpp')
# kinds.h: the link of a kind
f=W+'exchange/kinds.h'; c=open(f).read()
c=c.replace('''// The device-level operations of one driven kind.
struct TKindDriver {''','''// A kind whose link is one channel with one framing row: an operation can hold it open across its
// frames (operation.h).
struct TKindLink {
    std::unique_ptr<ILinkChannel> (*MakeChannel)(const TExchangeInterface& aEI);
    const TFraming* Framing;
    TFrameContext (*Context)(const TExchangeInterface& aEI);
    const char* DWCommand; // nullptr: no DW on this kind
};

// The device-level operations of one driven kind.
struct TKindDriver {''')
c=c.replace('''    TExchangeResult (*SendDW)(const TExchangeInterface& aEI);                     // nullptr: not on this kind
};''','''    TExchangeResult (*SendDW)(const TExchangeInterface& aEI);                     // nullptr: not on this kind
    const TKindLink* Link = nullptr; // nullptr: every call opens the link itself
};''')
c=c.replace('class TExchangeInterface;\n','class TExchangeInterface;\nclass ILinkChannel;\nstruct TFraming;\nstruct TFrameContext;\n')
c=c.replace('#include <cstdint>\n','#include <cstdint>\n#include <memory>\n',1)
open(f,'w').write(c)
# serial kind's link
f=W+'exchange/serialkinds.cpp'; c=open(f).read()
c=c.replace('#include "serialtransport.h"','#include "serialchannel.h"\n#include "serialtransport.h"',1)
c=c.replace('''template <TSelectOutput Select>
constexpr TKindDriver BoxDriver''','''std::unique_ptr<ILinkChannel> SerialChannelOf(const TExchangeInterface& ei)
{
    return std::make_unique<TSerialChannel>(ei.eiRS232Port, ei.eiRS232Baud(), COMOpenTries);
}

TFrameContext SerialContextOf(const TExchangeInterface& ei)
{
    TFrameContext c;
    c.Net = Net(ei);
    return c;
}

const TKindLink SerialKindLink = {SerialChannelOf, &SerialTextFraming, SerialContextOf, "DW"};

template <TSelectOutput Select>
constexpr TKindDriver BoxDriver''')
c=c.replace('const TKindDriver SerialKindDriver = {SerialRead, SerialWrite, SerialIDRead, SerialSendDW};','const TKindDriver SerialKindDriver = {SerialRead, SerialWrite, SerialIDRead, SerialSendDW, &SerialKindLink};')
open(f,'w').write(c)
# session
f=W+'fitwell/core/fitwellsession.h'; c=open(f).read()
c=c.replace('#include "exchangestatus.h"','#include "exchangestatus.h"\n#include "operation.h"',1)
c=c.replace('''    QString FTechNumber = QStringLiteral("10000000");
    TExchangeResult FLastExchange;
''','''    QString FTechNumber = QStringLiteral("10000000");
    TExchangeResult FLastExchange;
    // The operation the session's exchanges run in, while a transfer runs; nullptr between them.
    TExchangeOperation* FOperation = nullptr;

    // Runs aBody as one operation on one held link (a nested one joins the outer).
    template <typename TBody>
    auto InOperation(TBody aBody);
    bool ReadFromDeviceIn();
    bool WriteToDeviceIn();
    void AssertRequirementsMetIn();
''')
open(f,'w').write(c)
f=W+'fitwell/core/fitwellsession.cpp'; c=open(f).read()
c=c.replace('''bool TFitwellSession::Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
{
    FLastExchange = ExchangeRead(FExchangeInterface, aMem, aAddr, aData, aCount, FQScheme.FCOMChunk);''','''template <typename TBody>
auto TFitwellSession::InOperation(TBody aBody)
{
    if (FOperation)
        return aBody();
    TExchangeOperation operation(FExchangeInterface);
    FOperation = &operation;
    const auto done = qScopeGuard([this] { FOperation = nullptr; });
    return aBody();
}

bool TFitwellSession::Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
{
    FLastExchange = FOperation ? FOperation->Read(aMem, aAddr, aData, aCount, FQScheme.FCOMChunk)
                               : ExchangeRead(FExchangeInterface, aMem, aAddr, aData, aCount, FQScheme.FCOMChunk);''')
c=c.replace('''    FLastExchange = ExchangeWrite(FExchangeInterface, aMem, aAddr, aData, aCount, FQScheme.FCOMChunk);''','''    FLastExchange = FOperation ? FOperation->Write(aMem, aAddr, aData, aCount, FQScheme.FCOMChunk)
                               : ExchangeWrite(FExchangeInterface, aMem, aAddr, aData, aCount, FQScheme.FCOMChunk);''')
c=c.replace('''        ExchangeSendDW(FExchangeInterface); // the instrument answers or not; the write that follows tells''','''        // The instrument answers or not; the write that follows tells.
        FOperation ? FOperation->SendDW() : ExchangeSendDW(FExchangeInterface);''')
c=c.replace('''    FLastExchange = ExchangeIDRead(FExchangeInterface, id);''','''    FLastExchange = FOperation ? FOperation->IDRead(id) : ExchangeIDRead(FExchangeInterface, id);''')
c=c.replace('''void TFitwellSession::AssertRequirementsMet()
{''','''void TFitwellSession::AssertRequirementsMet()
{
    InOperation([this] { AssertRequirementsMetIn(); });
}

void TFitwellSession::AssertRequirementsMetIn()
{''')
c=c.replace('''bool TFitwellSession::ReadFromDevice()
{''','''bool TFitwellSession::ReadFromDevice()
{
    return InOperation([this] { return ReadFromDeviceIn(); });
}

bool TFitwellSession::ReadFromDeviceIn()
{''')
c=c.replace('''bool TFitwellSession::WriteToDevice()
{''','''bool TFitwellSession::WriteToDevice()
{
    return InOperation([this] { return WriteToDeviceIn(); });
}

bool TFitwellSession::WriteToDeviceIn()
{''')
if '#include <QScopeGuard>' not in c:
    c=c.replace('#include "fitwellsession.h"\n','#include "fitwellsession.h"\n\n#include <QScopeGuard>\n',1)
open(f,'w').write(c)
# monitoring cycle
f=W+'fitwell/core/monitoringthread.cpp'; c=open(f).read()
c=c.replace('''    if (!ExchangeRead(FExchangeInterface, mem, uint32_t(aAddr), data, 4, FPQScheme->FCOMChunk))''','''    if (!FOperation->Read(mem, uint32_t(aAddr), data, 4, FPQScheme->FCOMChunk))''')
c=c.replace('''void TMonitoringThread::Cycle()
{''','''void TMonitoringThread::Cycle()
{
    // One cycle is one operation: the link is opened and locked once for all its readings.
    TExchangeOperation operation(FExchangeInterface);
    FOperation = &operation;
    const auto done = qScopeGuard([this] { FOperation = nullptr; });''')
c=c.replace('#include "monitoringthread.h"\n','#include "monitoringthread.h"\n\n#include <QScopeGuard>\n',1)
open(f,'w').write(c)
f=W+'fitwell/core/monitoringthread.h'; c=open(f).read()
open(f,'w').write(c)
f=W+'fitwell/core/monitoringthread.h'; c=open(f).read()
c=c.replace('#include "exchangestatus.h"\n','#include "exchangestatus.h"\n#include "operation.h"\n',1)
c=c.replace('    TExchangeInterface FExchangeInterface;\n','    TExchangeInterface FExchangeInterface;\n    TExchangeOperation* FOperation = nullptr; // the running cycle\'s\n',1)
open(f,'w').write(c)
