/*
 * Builds the module's exception classes once at import and keeps them in one process-wide
 * TPyErrors. The raise helpers turn a failed exchange result into an instance of the matching
 * subclass, with kind, reason, where, what, denial and completed set on it. RunBlocking drops the
 * GIL around blocking work and, on the main thread only, lays a SIGINT handler over Python's so
 * that Ctrl+C both cancels the exchange and still reaches Python. RegisterErrors must run first:
 * it fills PyErrors and records the main thread's ident, and while that ident is 0 the hook
 * installs on no thread.
 */
#include "pyglue.h"

#include "identification.h"

#include <pybind11/stl.h>

#include <atomic>
#include <csignal>

namespace {

// One row per failure kind that gets its own subclass: Name is the attribute under qrm, Kind the
// string stored in the exception's kind attribute, Doc the class docstring.
struct TFailureClass {
    TExchangeFailure Failure;
    const char* Name;
    const char* Kind;
    const char* Doc;
};

// RegisterErrors files each class under ByFailure[int(Failure)], and RaiseExchangeError scans
// these rows for the kind string, so a failure with no row here gets kind "failed".
const TFailureClass FailureClasses[] = {
    {TExchangeFailure::NoAnswer, "NoAnswerError", "no_answer", "The instrument stayed silent."},
    {TExchangeFailure::Refused, "RefusedError", "refused", "The instrument answered with a refusal."},
    {TExchangeFailure::BadAnswer, "BadAnswerError", "bad_answer",
     "An answer came but was damaged or did not fit the request."},
    {TExchangeFailure::LinkBusy, "LinkBusyError", "link_busy", "The link's lock could not be taken."},
    {TExchangeFailure::CannotOpen, "CannotOpenError", "cannot_open",
     "The port, device or host could not be opened (denial says what to do when rights are missing)."},
    {TExchangeFailure::Unsupported, "UnsupportedError", "unsupported",
     "The connection kind or the request is not supported on this link."},
    {TExchangeFailure::BadRequest, "BadRequestError", "bad_request",
     "The request itself is invalid (area, size, address, settings)."},
    {TExchangeFailure::Cancelled, "CancelledError", "cancelled",
     "The exchange was cancelled (Ctrl+C raises KeyboardInterrupt instead)."},
};

// Creates an exception class whose qualified name is "qrm.<aName>" and whose base is aBase, then
// sets it on the module; reinterpret_steal takes over the new reference, and a null return means
// the Python error is already set.
py::object NewClass(py::module_& aModule, const char* aName, const char* aDoc, py::handle aBase)
{
    const std::string full = std::string("qrm.") + aName;
    PyObject* cls = PyErr_NewExceptionWithDoc(full.c_str(), aDoc, aBase.ptr(), nullptr);
    if (!cls)
        throw py::error_already_set();
    py::object result = py::reinterpret_steal<py::object>(cls);
    aModule.attr(aName) = result;
    return result;
}

// Ctrl+C while the main thread runs an exchange without the GIL: Python's own handler only notes
// the signal, so the exchange is told here, and Python's handler runs as well.
std::atomic<TExchangeCancel*> GMainCancel{nullptr};
// Python's SIGINT action, saved when the hook is laid over it, so that OnInterrupt can forward to
// it and the destructor can put it back.
struct sigaction GPythonAction;
// Ident of Python's main thread, set in RegisterErrors and compared with the calling thread before
// the hook is installed.
unsigned long GMainThread = 0;

// Runs in signal context: it only loads the atomic switch and cancels it, then calls the saved
// handler in the form it was registered with, so Python still marks the interrupt pending.
void OnInterrupt(int aSignal, siginfo_t* aInfo, void* aContext)
{
    if (TExchangeCancel* cancel = GMainCancel.load())
        cancel->Cancel();
    if (GPythonAction.sa_flags & SA_SIGINFO) {
        if (GPythonAction.sa_sigaction)
            GPythonAction.sa_sigaction(aSignal, aInfo, aContext);
    } else if (GPythonAction.sa_handler != SIG_DFL && GPythonAction.sa_handler != SIG_IGN) {
        GPythonAction.sa_handler(aSignal);
    }
}

// Laid over Python's SIGINT handler while the main thread waits; nothing when SIGINT is ignored
// or left to the system (Python was told not to handle it).
class TInterruptHook {
public:
    explicit TInterruptHook(TExchangeCancel* aCancel)
    {
        // Off the main thread nothing is installed and FInstalled stays false, so the destructor
        // leaves SIGINT untouched.
        if (PyThread_get_thread_ident() != GMainThread)
            return;
        struct sigaction current;
        if (sigaction(SIGINT, nullptr, &current) != 0)
            return;
        // Only a plain handler that is neither default nor ignored is taken as Python's; in every
        // other case the hook stays out.
        const bool python = !(current.sa_flags & SA_SIGINFO) && current.sa_handler != SIG_DFL
                            && current.sa_handler != SIG_IGN;
        if (!python)
            return;
        // Saved before our handler goes in, so that even the first signal finds a handler to
        // forward to.
        GPythonAction = current;
        GMainCancel.store(aCancel);
        struct sigaction ours = current;
        // SA_SIGINFO matches OnInterrupt's three-argument form; SA_RESETHAND is cleared so that
        // our handler stays installed after a signal, instead of falling back to the default
        // action for the next Ctrl+C.
        ours.sa_flags = (current.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
        ours.sa_sigaction = OnInterrupt;
        FInstalled = sigaction(SIGINT, &ours, nullptr) == 0;
        // Installation failed, so the switch is cleared and a later signal cannot cancel through
        // it.
        if (!FInstalled)
            GMainCancel.store(nullptr);
    }
    ~TInterruptHook()
    {
        if (!FInstalled)
            return;
        // Python's action is restored before the switch is cleared, so a signal arriving between
        // the two steps still finds a live switch.
        sigaction(SIGINT, &GPythonAction, nullptr);
        GMainCancel.store(nullptr);
    }
    TInterruptHook(const TInterruptHook&) = delete;
    TInterruptHook& operator=(const TInterruptHook&) = delete;

private:
    bool FInstalled = false;
};

} // namespace

TPyErrors& PyErrors()
{
    // Allocated and never deleted, so no py::object destructor runs during static destruction.
    static TPyErrors* errors = new TPyErrors; // lives as long as the interpreter's use of the module
    return *errors;
}

void RegisterErrors(py::module_& aModule)
{
    // Compared with PyThread_get_thread_ident in TInterruptHook to tell the main thread apart.
    GMainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    TPyErrors& e = PyErrors();
    e.Error = NewClass(aModule, "Error", "Base of every error the qrm module raises on its own.", PyExc_Exception);
    e.ExchangeError = NewClass(aModule, "ExchangeError",
                               "An exchange with the instrument failed.\n\n"
                               "Attributes: kind (\"no_answer\", \"refused\", ...), reason (the Russian text of the "
                               "failure), where (the port, host or request), denial (what to do when the system "
                               "refused the rights), completed (bytes the instrument took before a write stopped).",
                               e.Error);
    // ByFailure is indexed by the failure's integer value; slots with no row stay empty objects.
    for (const TFailureClass& f : FailureClasses)
        e.ByFailure[int(f.Failure)] = NewClass(aModule, f.Name, f.Doc, e.ExchangeError);
    e.FitwellError = NewClass(aModule, "FitwellError",
                              "A scheme, calibration or write was refused; the message says why (in Russian).",
                              e.Error);
    e.RigError = NewClass(aModule, "RigError", "The rig could not be connected, started or stopped.", e.Error);
}

void RaiseError(const py::object& aClass, const QString& aMessage)
{
    PyErr_SetString(aClass.ptr(), ToStd(aMessage).c_str());
    throw py::error_already_set();
}

void RaiseExchangeError(const TExchangeResult& aResult, const QString& aWhat)
{
    const TPyErrors& e = PyErrors();
    const int index = int(aResult.Failure);
    // Values at or below 0, or past Cancelled, fall back to the base ExchangeError; Refused, for
    // example, picks ByFailure[int(Refused)], which holds RefusedError.
    py::object cls = index > 0 && index <= int(TExchangeFailure::Cancelled) ? e.ByFailure[index] : e.ExchangeError;
    // The result's own text wins; when it is empty, the generic text for the failure kind stands
    // in.
    const QString reason = aResult.Text().isEmpty() ? ExchangeFailureText(aResult.Failure) : aResult.Text();
    // With aWhat "read" and reason "timeout" the message is "read: timeout"; an empty aWhat leaves
    // the reason alone.
    const QString message = aWhat.isEmpty() ? reason : aWhat + QStringLiteral(": ") + reason;
    py::object error = cls(ToPy(message));
    const char* kind = "failed";
    for (const TFailureClass& f : FailureClasses)
        if (f.Failure == aResult.Failure)
            kind = f.Kind;
    error.attr("kind") = py::str(kind);
    error.attr("reason") = ToPy(reason);
    error.attr("where") = ToPy(aResult.Detail);
    error.attr("what") = ToPy(aWhat);
    error.attr("denial") = aResult.Denial.isEmpty() ? py::object(py::none()) : py::object(ToPy(aResult.Denial));
    error.attr("completed") = aResult.Completed;
    // The built instance is set as the exception value, so the attributes set above reach the
    // Python except clause.
    PyErr_SetObject(cls.ptr(), error.ptr());
    throw py::error_already_set();
}

void RunBlocking(const std::function<void(const PExchangeCancel&)>& aWork)
{
    // One switch per call: a cancel left set by an earlier call never reaches this one.
    const PExchangeCancel cancel = std::make_shared<TExchangeCancel>();
    // The work's exception is held until the GIL is back and signals have been checked, so a
    // Ctrl+C takes precedence over it.
    std::exception_ptr failure;
    {
        // Hook, then GIL release, then cancel scope; they unwind in reverse, so the scope ends and
        // the GIL is retaken before Python's handler is restored.
        const TInterruptHook hook(cancel.get());
        py::gil_scoped_release release;
        const TExchangeCancelScope scope(cancel);
        try {
            aWork(cancel);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Ctrl+C came: KeyboardInterrupt (or what the program's handler raises) wins over any result.
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    if (failure)
        std::rethrow_exception(failure);
}

py::object MakeIdentification(const QString& aText)
{
    // Looked up in the qrm module at each call; the arguments go positionally: raw text, device
    // name, tech number, version, major version, PID, description.
    py::object cls = py::module_::import("qrm").attr("Identification");
    return cls(ToPy(aText), ToPy(IDDeviceName(aText)), ToPy(IDTechNumber(aText)), ToPy(IDVersion(aText)),
               IDMajorVersion(aText), IDPID(aText), ToPy(IDDescription(aText)));
}
