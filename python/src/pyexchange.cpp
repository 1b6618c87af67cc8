// qrm.Connection, qrm.Operation, qrm.connect and the searches.

#include "pyglue.h"

#include "devicesearch.h"
#include "hidtransport.h"
#include "kinds.h"
#include "serialtransport.h"
#include "udptransport.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>

#include <optional>

namespace {

// Any single letter passes this check. The upper-cased letter is what reaches the exchange as the
// memory area, so "i" and "I" name the same area. A longer string, an empty string or a digit
// raises ValueError before anything is sent.
char AreaOf(const std::string& aArea)
{
    if (aArea.size() != 1 || !std::isalpha(static_cast<unsigned char>(aArea[0])))
        throw py::value_error("area must be one letter (R, F, I, P, D): " + aArea);
    return char(std::toupper(static_cast<unsigned char>(aArea[0])));
}

// The count arrives as a long long, so a Python int far outside the int range still reaches this
// range check instead of failing in conversion. Its upper bound is the largest uint16_t, so the
// narrowing cast below never wraps: 65535 stays 65535, and 65536 is refused.
uint16_t CountOf(long long aCount)
{
    if (aCount < 1 || aCount > 65535)
        throw py::value_error("count must be 1 .. 65535, not " + std::to_string(aCount));
    return uint16_t(aCount);
}

// The bound is written as a long long literal, so the comparison is done in 64 bits. Any value
// from 0 to 0xFFFFFFFF then converts to uint32_t unchanged, and anything else raises ValueError.
uint32_t AddressOf(long long aAddress)
{
    if (aAddress < 0 || aAddress > 0xFFFFFFFFll)
        throw py::value_error("address must be 0 .. 0xFFFFFFFF, not " + std::to_string(aAddress));
    return uint32_t(aAddress);
}

// bytes, bytearray, memoryview or a sequence of ints.
QByteArray BytesOf(const py::object& aData)
{
    // A str is refused up front with its own message, because text has no byte form without an
    // encoding.
    if (py::isinstance<py::str>(aData))
        throw py::type_error("data must be bytes, not str");
    // PyBytes_FromObject returns a new reference, or null with a Python error already set. For
    // example, a list that holds 256 or a non-int fails here, and error_already_set carries that
    // pending error up to Python.
    PyObject* bytes = PyBytes_FromObject(aData.ptr());
    if (!bytes)
        throw py::error_already_set();
    // reinterpret_steal takes over the new reference without adding one. The bytes object is then
    // released when owned goes out of scope, on the normal return and on each throw below.
    const py::bytes owned = py::reinterpret_steal<py::bytes>(bytes);
    // The view points into the buffer of owned, so it is valid only while owned lives. The copy
    // into the QByteArray at the return happens before that.
    const std::string_view view = owned;
    // Zero bytes and more than 65535 bytes are refused here because Write narrows the size to
    // uint16_t. Without this check, 65536 bytes would be sent as a length of 0.
    if (view.empty() || view.size() > 65535)
        throw py::value_error("data must hold 1 .. 65535 bytes, not " + std::to_string(view.size()));
    return QByteArray(view.data(), qsizetype(view.size()));
}

// Builds the place named in an exchange error. The address is written in hex, zero-padded to at
// least four digits: Where('I', 0x100, 2, "read") gives "read I 0x0100 2". An address above 0xFFFF
// takes as many digits as it needs.
QString Where(char aMem, uint32_t aAddr, int aCount, const char* aVerb)
{
    return QStringLiteral("%1 %2 0x%3 %4").arg(QLatin1String(aVerb)).arg(aMem).arg(aAddr, 4, 16, QLatin1Char('0')).arg(aCount);
}

// The four calls, on an operation of their own or on the one open on this thread.
class TCalls {
public:
    // The shared pointer keeps the connection alive for as long as any call or operation object
    // uses it.
    explicit TCalls(PPyConnection aConnection) : FConnection(std::move(aConnection)) {}

    // The lambda reuses an operation that TPyOperation::Enter opened on this same thread, without
    // locking. That thread already holds c.Lock through the operation's unique_lock, and locking
    // the std::mutex again would deadlock. An operation open on another thread does not match, so
    // this call waits on c.Lock until that operation closes. The cancel handle that RunBlocking
    // passes in is not used here.
    template <typename Call>
    TExchangeResult Run(Call aCall)
    {
        TExchangeResult result;
        RunBlocking([&](const PExchangeCancel&) {
            TPyConnection& c = *FConnection;
            if (c.Open && c.OpenThread == PyThread_get_thread_ident()) {
                result = aCall(*c.Open);
                return;
            }
            // The lock_guard is declared before the operation, so the operation is destroyed
            // first. The link is closed before the mutex is let go, and no other thread can open
            // it in between.
            const std::lock_guard lock(c.Lock);
            TExchangeOperation operation(c.Record, c.Form);
            result = aCall(operation);
        });
        return result;
    }

    py::bytes Read(const std::string& aArea, long long aAddress, long long aCount)
    {
        const char mem = AreaOf(aArea);
        const uint32_t addr = AddressOf(aAddress);
        const uint16_t count = CountOf(aCount);
        // The block is the per-frame size that was fixed when the connection was made; each call
        // passes it on to the operation.
        const int block = FConnection->Block;
        // The buffer is sized to the exact count and zero-filled. The operation's Read fills it in
        // place through data(), and the same buffer becomes the returned bytes.
        QByteArray data(count, '\0');
        // Capturing by reference is sound because Run finishes the call before it returns.
        const TExchangeResult r = Run([&](TExchangeOperation& op) { return op.Read(mem, addr, data.data(), count, block); });
        // On failure, the result and the place text built by Where go to RaiseExchangeError, so
        // the Python error names the area, the address and the count.
        if (!r)
            RaiseExchangeError(r, Where(mem, addr, count, "read"));
        return py::bytes(data.constData(), size_t(data.size()));
    }

    void Write(const std::string& aArea, long long aAddress, const py::object& aData)
    {
        const char mem = AreaOf(aArea);
        const uint32_t addr = AddressOf(aAddress);
        // BytesOf has already limited the data to 1 .. 65535 bytes, so the uint16_t length given
        // to the operation below is exact.
        const QByteArray data = BytesOf(aData);
        const int block = FConnection->Block;
        const TExchangeResult r = Run([&](TExchangeOperation& op) {
            return op.Write(mem, addr, data.constData(), uint16_t(data.size()), block);
        });
        if (!r)
            RaiseExchangeError(r, Where(mem, addr, int(data.size()), "write"));
    }

    py::object Identify()
    {
        QString id;
        // IDRead fills id in place. The text is turned into a qrm.Identification only after the
        // call succeeded.
        const TExchangeResult r = Run([&](TExchangeOperation& op) { return op.IDRead(id); });
        if (!r)
            RaiseExchangeError(r, QStringLiteral("identification"));
        return MakeIdentification(id);
    }

    void SendDW()
    {
        // Like the other calls, DW runs on the open operation of this thread if there is one, else
        // on an operation of its own.
        const TExchangeResult r = Run([&](TExchangeOperation& op) { return op.SendDW(); });
        if (!r)
            RaiseExchangeError(r, QStringLiteral("DW"));
    }

protected:
    PPyConnection FConnection;
};

// with conn.operation() as op: the link locked and open for all the calls of the block.
class TPyOperation : public TCalls {
public:
    using TCalls::TCalls;
    // Destruction runs Close, so an operation dropped without __exit__ still clears the
    // connection's Open mark, closes its link and unlocks. Close does nothing when __exit__ has
    // already run.
    ~TPyOperation() { Close(); }

    // Entering the same operation object twice is refused by the owns_lock test. A second
    // operation on the same connection and thread is also refused, because this thread already
    // holds c.Lock and waiting for it would never end.
    void Enter()
    {
        if (FLock.owns_lock())
            throw py::value_error("the operation is already open");
        TPyConnection& c = *FConnection;
        if (c.Open && c.OpenThread == PyThread_get_thread_ident())
            throw py::value_error("an operation is already open on this connection in this thread");
        {
            // The GIL is released only while waiting for the mutex. A Python thread that holds
            // another operation of this connection can then run to its __exit__ and unlock; with
            // the GIL held here, both threads would wait forever.
            py::gil_scoped_release release;
            FLock = std::unique_lock<std::mutex>(c.Lock);
        }
        // The operation is made only once the lock is held. Publishing it in Open together with
        // this thread's ident is what routes the connection's own calls on this thread through it
        // in TCalls::Run.
        FOperation = std::make_unique<TExchangeOperation>(c.Record, c.Form);
        c.Open = FOperation.get();
        c.OpenThread = PyThread_get_thread_ident();
    }

    // Open is cleared before the operation is destroyed, so no call can be routed to an operation
    // that is going away. The mutex is unlocked last, after the link is closed.
    void Close()
    {
        if (!FLock.owns_lock())
            return;
        FConnection->Open = nullptr;
        FConnection->OpenThread = 0;
        FOperation.reset(); // closes the link and lets its lock go
        FLock.unlock();
    }

    // FLock stays held and the operation stays registered as open; only the operation's own
    // Release runs, with the GIL let go. Calling it before __enter__ or after __exit__ raises
    // ValueError.
    void Release()
    {
        if (!FOperation)
            throw py::value_error("the operation is not open");
        py::gil_scoped_release release;
        FOperation->Release();
    }

    // FOperation is null before __enter__ and after __exit__. The with-block calls are refused
    // then, instead of quietly running as one-off operations through TCalls::Run.
    void Check() const
    {
        if (!FOperation)
            throw py::value_error("use the operation inside its with block");
    }

private:
    std::unique_lock<std::mutex> FLock;
    std::unique_ptr<TExchangeOperation> FOperation;
};

// Gives the kind table's tool word when the row has one. For codes outside the table, and for rows
// without a word, it falls back to InterfaceKindKeyword, so repr and the kind property always show
// some word.
QString KindWord(int aKind)
{
    const TKindRow* row = FindKindRow(aKind);
    if (row && row->ToolWord)
        return QString::fromLatin1(row->ToolWord);
    return InterfaceKindKeyword(aKind);
}

// Only builds the record and checks the arguments; nothing is opened here. Every value is checked
// before the shared connection is returned, so a bad argument raises ValueError and leaves no
// half-made connection behind.
PPyConnection Connect(const std::string& aKind, std::optional<std::string> aPort, std::optional<int> aSpeed,
                      std::optional<int> aAddress, std::optional<std::string> aTech, std::optional<std::string> aHost,
                      std::optional<int> aIPPort, int aBlock)
{
    // A word that maps to no row, or to a row without a tool word, is refused. The message lists
    // every word the table accepts.
    const TKindRow* row = FindKindRow(KindFromWord(ToQ(aKind)));
    if (!row || !row->ToolWord) {
        QStringList words;
        for (const TKindRow& r : KindRows())
            if (r.ToolWord)
                words << QString::fromLatin1(r.ToolWord);
        throw py::value_error("unknown kind \"" + aKind + "\"; one of: " + ToStd(words.join(QStringLiteral(", "))));
    }
    if (aBlock < 1 || aBlock > 255)
        throw py::value_error("block must be 1 .. 255");
    auto c = std::make_shared<TPyConnection>();
    TExchangeInterface& ei = c->Record;
    // Initialize comes first, then the defaults are laid over it. The network address is 1 and the
    // IP port is 1337; the RS232 speed is set as an index into the record's speed table, not as a
    // baud rate. The arguments below override these.
    ei.Initialize();
    ei.seteiInterface(row->Code);
    ei.seteiNetAddress(1);
    ei.seteiRS232Speed(3);
    ei.seteiIPPort(1337);
    // PortAndTechNumber sets both flags. Port and tech kinds are not mutually exclusive, so both
    // the serial and the tech-number steps below can apply to one row.
    const bool port = row->Address == TKindAddress::Port || row->Address == TKindAddress::PortAndTechNumber;
    const bool tech = row->Address == TKindAddress::TechNumber || row->Address == TKindAddress::PortAndTechNumber;
    // The default tech number is placed before tech= is looked at, so a given tech= always
    // replaces it. Only port= and host= are ever required; a missing tech= is never an error.
    if (tech)
        ei.seteiTechNumber(QByteArray("99999999"));
    if (port && !aPort)
        throw py::value_error("kind \"" + aKind + "\" needs port=");
    if (row->Address == TKindAddress::Host && !aHost)
        throw py::value_error("kind \"" + aKind + "\" needs host=");
    if (aPort)
        ei.eiRS232Port = ToQ(*aPort);
    // A rate in the speed table becomes the record's index. Any other positive rate goes to
    // Form.Baud and leaves the index at its default; for example, 250000 sets Form.Baud to 250000.
    // A zero or negative speed is refused. A non-zero Form.Baud later makes the Fitwell steps
    // refuse this connection.
    if (aSpeed) {
        const int index = IndexFromSpeed(*aSpeed);
        if (index >= 0)
            ei.seteiRS232Speed(index);
        else if (*aSpeed > 0)
            c->Form.Baud = *aSpeed; // any rate the port takes
        else
            throw py::value_error("speed must be a baud rate, not " + std::to_string(*aSpeed));
    }
    if (aAddress) {
        if (*aAddress < 0 || *aAddress > 65535)
            throw py::value_error("address must be 0 .. 65535");
        ei.seteiNetAddress(*aAddress);
    }
    if (aTech) {
        const QString t = ToQ(*aTech);
        // QChar::isDigit alone would also accept digits of other scripts. The check below 0x80
        // keeps only ASCII 0 to 9, so the toLatin1 conversion that follows is lossless.
        if (t.size() != 8 || !std::all_of(t.begin(), t.end(), [](QChar ch) { return ch.isDigit() && ch.unicode() < 0x80; }))
            throw py::value_error("tech must be 8 digits: " + *aTech);
        ei.seteiTechNumber(t.toLatin1());
    }
    if (aHost) {
        // The host passes when it is a valid IP address, or when it holds only letters, digits,
        // dot, underscore, colon and hyphen. So "lab-pc.local" is accepted and "lab pc" is
        // refused.
        if (!IsValidIPAddress(ToQ(*aHost)) && ToQ(*aHost).contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9._:-]"))))
            throw py::value_error("host must be an address or a host name: " + *aHost);
        ei.seteiIPAddress(ToQ(*aHost));
    }
    if (aIPPort) {
        if (*aIPPort < 1 || *aIPPort > 65535)
            throw py::value_error("ip_port must be 1 .. 65535");
        ei.seteiIPPort(uint16_t(*aIPPort));
    }
    // The block is checked once at the top and stored last; every later read and write passes it
    // to its operation.
    c->Block = aBlock;
    return c;
}

// A missing path, or one that names a directory, raises Python's FileNotFoundError:
// PyErr_SetString sets that type, and error_already_set carries it. A file that exists but cannot
// be read gives qrm's own Error. A bad block= is reported only after the file was read.
PPyConnection FromIni(const std::string& aPath, const std::string& aSection, int aBlock)
{
    const QString file = ToQ(aPath);
    if (!QFileInfo(file).isFile()) {
        PyErr_SetString(PyExc_FileNotFoundError, ("connection file not found: " + aPath).c_str());
        throw py::error_already_set();
    }
    auto c = std::make_shared<TPyConnection>();
    c->Record.Initialize();
    if (!c->Record.LoadExchangeInterface(file, ToQ(aSection)))
        RaiseError(PyErrors().Error, QStringLiteral("cannot read the connection file: %1").arg(file));
    if (aBlock < 1 || aBlock > 255)
        throw py::value_error("block must be 1 .. 255");
    c->Block = aBlock;
    return c;
}

void SaveIni(const TPyConnection& aConnection, const std::string& aPath, const std::string& aSection)
{
    // Every kind code of the table is passed along with the record when it is saved.
    std::vector<int> kinds;
    for (const TKindRow& r : KindRows())
        kinds.push_back(r.Code);
    if (!aConnection.Record.SaveExchangeInterface(ToQ(aPath), ToQ(aSection), kinds))
        RaiseError(PyErrors().Error, QStringLiteral("cannot write the connection file: %1").arg(ToQ(aPath)));
}

// Gives, for example, "<qrm.Connection com port=COM3 speed=9600 address=1>". The speed is
// Form.Baud when one was set, else the baud of the record's index. A kind with no table row shows
// no fields.
std::string Repr(const TPyConnection& c)
{
    const TExchangeInterface& ei = c.Record;
    QString text = QStringLiteral("<qrm.Connection %1").arg(KindWord(ei.eiInterface()));
    const TKindRow* row = FindKindRow(ei.eiInterface());
    const TKindAddress a = row ? row->Address : TKindAddress::None;
    if (a == TKindAddress::Port || a == TKindAddress::PortAndTechNumber)
        text += QStringLiteral(" port=%1 speed=%2 address=%3")
                    .arg(ei.eiRS232Port)
                    .arg(c.Form.Baud > 0 ? c.Form.Baud : ei.eiRS232Baud())
                    .arg(ei.eiNetAddress());
    if (a == TKindAddress::TechNumber || a == TKindAddress::PortAndTechNumber)
        text += QStringLiteral(" tech=%1").arg(ei.eiTechNumberText());
    if (a == TKindAddress::Host)
        text += QStringLiteral(" host=%1 ip_port=%2").arg(ei.eiIPAddress()).arg(ei.eiIPPort());
    return ToStd(text + QLatin1Char('>'));
}

// The arguments are checked before anything is sent. A local port of 0 passes the check. to= must
// be an IP address by IsValidIPAddress; a host name is refused.
py::list Discover(std::optional<std::string> aTo, int aIPPort, int aListenMs, bool aAny, int aLocalPort)
{
    TDiscoveryOptions options;
    if (aIPPort < 1 || aIPPort > 65535 || aLocalPort < 0 || aLocalPort > 65535)
        throw py::value_error("ports must be 1 .. 65535");
    if (aListenMs < 1 || aListenMs > 600000)
        throw py::value_error("listen_ms must be 1 .. 600000");
    options.InstrumentPort = uint16_t(aIPPort);
    options.LocalPort = uint16_t(aLocalPort);
    options.ListenMs = aListenMs;
    options.AnyAddress = aAny;
    if (aTo) {
        options.Target = ToQ(*aTo);
        if (!IsValidIPAddress(options.Target))
            throw py::value_error("to must be an IPv4 address such as 192.168.1.255: " + *aTo);
    }
    TUDPDiscoveryReports reports;
    // Only the search runs inside RunBlocking. The qrm.Discovered objects are built afterwards
    // from the collected reports, in the order they were gathered.
    RunBlocking([&](const PExchangeCancel& aCancel) { reports = RunUDPSearch(options, aCancel); });
    py::object found = py::module_::import("qrm").attr("Discovered");
    py::list out;
    for (const TUDPDiscoveryReport& r : reports)
        out.append(found(ToPy(r.PeerIP), MakeIdentification(r.IDText)));
    return out;
}

// Each speed must be one the speed table holds, unlike connect(), which also takes other rates.
// When no addresses are given, 1 .. 128 are asked.
py::list SearchSerial(const std::string& aPort, std::optional<std::vector<int>> aSpeeds,
                      std::optional<std::vector<int>> aAddresses, int aWaitMs, py::object aProgress, py::object aFound)
{
    TSerialSearchPlan plan;
    plan.Port = ToQ(aPort);
    plan.Speeds = aSpeeds ? *aSpeeds : SerialSpeeds();
    for (int s : plan.Speeds)
        if (IndexFromSpeed(s) < 0)
            throw py::value_error("speeds must be of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
    if (aAddresses) {
        plan.Addresses = *aAddresses;
    } else {
        for (int a = 1; a <= 128; ++a)
            plan.Addresses.push_back(a);
    }
    for (int a : plan.Addresses)
        if (a < 0 || a > 65535)
            throw py::value_error("addresses must be 0 .. 65535");
    if (aWaitMs < 1 || aWaitMs > 60000)
        throw py::value_error("wait_ms must be 1 .. 60000");
    plan.AddressWaitMs = aWaitMs;
    // The broadcast wait is raised to at least wait_ms but never lowered below the plan's own
    // default. With wait_ms=100, the default stays unless it is below 100.
    plan.BroadcastWaitMs = std::max(aWaitMs, plan.BroadcastWaitMs);
    // The factory is looked up before the search, so the found callback can build devices while
    // the search runs.
    py::object make = py::module_::import("qrm").attr("SerialDevice");
    // Callbacks run on this thread with the GIL taken back for them; what they raise ends the search.
    std::optional<py::error_already_set> raised;
    PExchangeCancel cancelSwitch;
    // Only the first Python exception is kept. Later callbacks return at once without calling
    // Python, and the search is cancelled through the handle that RunBlocking gave.
    auto guarded = [&](auto aCall) {
        // The search runs without the GIL, so each callback takes it back before touching any
        // Python object.
        py::gil_scoped_acquire gil;
        if (raised)
            return;
        try {
            aCall();
        } catch (py::error_already_set& e) {
            raised = std::move(e);
            // cancelSwitch is set at the start of the RunBlocking lambda, so it is null only if a
            // callback ran before the search began.
            if (cancelSwitch)
                cancelSwitch->Cancel();
        }
    };
    TSearchProgress progress;
    if (!aProgress.is_none())
        progress = [&](const QString& aLabel, int aPosition) {
            // The third argument is the plan's step count, so progress receives (label, position,
            // total steps).
            guarded([&] { aProgress(ToPy(aLabel), aPosition, plan.StepCount()); });
        };
    TSerialDeviceFound onFound;
    if (!aFound.is_none())
        onFound = [&](const TFoundSerialDevice& d) {
            guarded([&] { aFound(make(d.Speed, d.Address, MakeIdentification(d.ID))); });
        };
    std::vector<TFoundSerialDevice> devices;
    RunBlocking([&](const PExchangeCancel& aCancel) {
        // Stores the cancel handle where guarded can reach it, before the search makes its first
        // callback.
        cancelSwitch = aCancel;
        devices = RunSerialSearch(plan, progress, aCancel, onFound);
    });
    // A callback's exception is rethrown only after RunBlocking has returned. The devices found so
    // far are then dropped, and no list is returned.
    if (raised)
        throw std::move(*raised);
    py::list out;
    for (const TFoundSerialDevice& d : devices)
        out.append(make(d.Speed, d.Address, MakeIdentification(d.ID)));
    return out;
}

// The pid must fit in 16 bits; the binding's default is 0xFFFF.
py::list ListUSB(int aPID)
{
    if (aPID < 0 || aPID > 0xFFFF)
        throw py::value_error("pid must be 0 .. 0xFFFF");
    std::vector<USB_CONN_INFO> devices;
    RunBlocking([&](const PExchangeCancel&) { USBEnumerate(uint16_t(aPID), devices); });
    py::object make = py::module_::import("qrm").attr("USBDevice");
    py::list out;
    for (const USB_CONN_INFO& d : devices)
        out.append(make(d.ciTechNumber.isEmpty() ? py::object(py::none()) : py::object(py::str(d.ciTechNumber.toStdString())),
                        d.ciPID, d.ciBlockLength, ToPy(d.ciPath)));
    return out;
}

} // namespace

void BindExchange(py::module_& m)
{
    py::class_<TPyConnection, PPyConnection>(m, "Connection", R"(A link to one instrument: a kind of the kind table and where the instrument is.

Made by qrm.connect() or Connection.from_ini(). Each call is one operation (the link's lock taken,
the link opened, the frames sent, the link closed); `with conn.operation() as op:` keeps the link
open and locked for several calls. Calls release the GIL; Ctrl+C cancels a running call between
frames (KeyboardInterrupt). Failures raise qrm.ExchangeError subclasses.)")
        .def_static("from_ini", &FromIni, py::arg("path"), py::arg("section") = "ExchangeInterface",
                    py::arg("block") = 64,
                    "A connection from a connection settings file (the programs' and qrmtool's --exchange).")
        .def("save_ini", &SaveIni, py::arg("path"), py::arg("section") = "ExchangeInterface",
             "Writes the connection into an ini file (as Fitwell's /exchange: and qrmtool --exchange read it).")
        .def(
            "read",
            [](const PPyConnection& c, const std::string& aArea, long long aAddress, long long aCount) {
                // A temporary TCalls is made for each call. The call is one operation of its own,
                // unless an operation is open on this thread.
                return TCalls(c).Read(aArea, aAddress, aCount);
            },
            py::arg("area"), py::arg("address"), py::arg("count"),
            "Reads count bytes of memory area (one letter: R, F, I, P, D) at address.")
        .def(
            "write",
            [](const PPyConnection& c, const std::string& aArea, long long aAddress, const py::object& aData) {
                TCalls(c).Write(aArea, aAddress, aData);
            },
            py::arg("area"), py::arg("address"), py::arg("data"),
            "Writes data (bytes, bytearray or a sequence of ints) into memory area at address.")
        .def(
            "identify", [](const PPyConnection& c) { return TCalls(c).Identify(); },
            "Asks the instrument's identification; returns a qrm.Identification.")
        .def(
            "send_dw", [](const PPyConnection& c) { TCalls(c).SendDW(); }, "Sends the DW command.")
        .def(
            "operation", [](const PPyConnection& c) { return std::make_unique<TPyOperation>(c); },
            "An operation for a with block: the link is locked and opened once for all its calls.")
        .def_property_readonly("kind", [](const TPyConnection& c) { return ToPy(KindWord(c.Record.eiInterface())); })
        .def_property_readonly("port", [](const TPyConnection& c) { return ToPy(c.Record.eiRS232Port); })
        .def_property_readonly("speed", [](const TPyConnection& c) { return c.Form.Baud > 0 ? c.Form.Baud : c.Record.eiRS232Baud(); })
        .def_property_readonly("address", [](const TPyConnection& c) { return c.Record.eiNetAddress(); })
        .def_property_readonly("tech", [](const TPyConnection& c) { return ToPy(c.Record.eiTechNumberText()); })
        .def_property_readonly("host", [](const TPyConnection& c) { return ToPy(c.Record.eiIPAddress()); })
        .def_property_readonly("ip_port", [](const TPyConnection& c) { return int(c.Record.eiIPPort()); })
        .def_property_readonly("block", [](const TPyConnection& c) { return c.Block; })
        .def_property_readonly("description", [](const TPyConnection& c) { return ToPy(c.Record.CreateDescription()); },
                               "The connection as the programs describe it (Russian).")
        .def("__repr__", &Repr);

    py::class_<TPyOperation>(m, "Operation", R"(Several calls on one open, locked link (from Connection.operation()).

    with conn.operation() as op:
        op.write("I", 0x100, b"\x01\x02")
        data = op.read("I", 0x100, 2)

Calls of the connection made on the same thread inside the block go through the operation too.)")
        .def("__enter__",
             [](TPyOperation& o) -> TPyOperation& {
                 // The reference policy returns the same Python object, so "as op" binds the
                 // operation itself and not a copy.
                 o.Enter();
                 return o;
             },
             py::return_value_policy::reference)
        .def("__exit__", [](TPyOperation& o, py::args) {
            // Returning False lets an exception raised inside the with block propagate after the
            // link is closed.
            o.Close();
            return false;
        })
        .def(
            "read",
            [](TPyOperation& o, const std::string& aArea, long long aAddress, long long aCount) {
                // Each operation method first refuses use outside the with block, then runs the
                // shared TCalls code. That code finds this operation through the connection's Open
                // mark.
                o.Check();
                return o.Read(aArea, aAddress, aCount);
            },
            py::arg("area"), py::arg("address"), py::arg("count"), "As Connection.read, on the open link.")
        .def(
            "write",
            [](TPyOperation& o, const std::string& aArea, long long aAddress, const py::object& aData) {
                o.Check();
                o.Write(aArea, aAddress, aData);
            },
            py::arg("area"), py::arg("address"), py::arg("data"), "As Connection.write, on the open link.")
        .def(
            "identify",
            [](TPyOperation& o) {
                o.Check();
                return o.Identify();
            },
            "As Connection.identify, on the open link.")
        .def(
            "send_dw",
            [](TPyOperation& o) {
                o.Check();
                o.SendDW();
            },
            "As Connection.send_dw, on the open link.")
        .def("release", &TPyOperation::Release,
             "Closes the link and lets its lock go (before waiting on a person); the next call takes them again.");

    // Everything is keyword-only, so connect("com") is a TypeError. The kind defaults to "com",
    // the block to 64.
    m.def("connect", &Connect, py::kw_only(), py::arg("kind") = "com", py::arg("port") = py::none(),
          py::arg("speed") = py::none(), py::arg("address") = py::none(), py::arg("tech") = py::none(),
          py::arg("host") = py::none(), py::arg("ip_port") = py::none(), py::arg("block") = 64,
          R"(A connection of a kind of the kind table (qrmtool --kind's words: com, rs485box, rs232box,
vcpbox, rfcomm, usb, usbbulk, tcp, udp, wifi, ble, or a scheme keyword), with what it needs:
port= (serial kinds), speed= (baud, default 9600), address= (network address or box output,
default 1), tech= (8 digits, default "99999999": any device), host= and ip_port= (default 1337)
for network kinds, block= (bytes per serial frame, 1 .. 255, default 64). Nothing is opened
until the first call.)");
    m.def(
        "kinds",
        [] {
            // Lists only the rows that have a tool word, which are the same words Connect accepts.
            py::list out;
            for (const TKindRow& r : KindRows())
                if (r.ToolWord)
                    out.append(py::str(r.ToolWord));
            return out;
        },
        "The words qrm.connect(kind=...) takes.");
    m.def(
        "list_ports",
        [] {
            QStringList ports;
            // The port listing also runs inside RunBlocking, like every call that reaches the
            // hardware.
            RunBlocking([&](const PExchangeCancel&) { ports = ListCOMPorts(); });
            py::list out;
            for (const QString& p : ports)
                out.append(ToPy(p));
            return out;
        },
        "The serial ports present, in natural order.");
    // The default pid of 0xFFFF is passed to the USB listing as it stands.
    m.def("list_usb", &ListUSB, py::arg("pid") = 0xFFFF,
          "The maker's USB HID instruments present, as qrm.USBDevice (tech_number, pid, block, path).");
    // The defaults are: IP port 1337, listening for 3000 ms, local port 0 and any=False.
    m.def("discover", &Discover, py::kw_only(), py::arg("to") = py::none(), py::arg("ip_port") = 1337,
          py::arg("listen_ms") = 3000, py::arg("any") = false, py::arg("local_port") = 0,
          R"(Broadcasts the identification query over UDP and returns every answer as qrm.Discovered
(address, identification), in arrival order. to= asks one address (a host or a subnet broadcast);
any=True sends one broadcast to 255.255.255.255; by default every local network is asked.)");
    // The port is positional; the rest are keyword-only, with wait_ms defaulting to 100.
    m.def("search_serial", &SearchSerial, py::arg("port"), py::kw_only(), py::arg("speeds") = py::none(),
          py::arg("addresses") = py::none(), py::arg("wait_ms") = 100, py::arg("progress") = py::none(),
          py::arg("found") = py::none(),
          R"(The serial search: every speed (default all eight) and address (default 1 .. 128) on the port
asked for the identification. Returns qrm.SerialDevice (speed, address, identification) for each
instrument that answered. progress(label, position, steps) and found(device) are called as it goes;
Ctrl+C stops it (KeyboardInterrupt).)");
}
