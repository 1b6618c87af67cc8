#pragma once
// What the parts of the module share: the exception classes, turning a failed exchange into one of
// them, and running a blocking call without the GIL, cancelled by Ctrl+C between frames.

// Python before Qt: Qt defines "slots" as a word, which Python's headers use as a name.
#include <pybind11/pybind11.h>

#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "operation.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace py = pybind11;

// Text conversions (the library's texts are Russian: UTF-8 both ways).
inline QString ToQ(const std::string& aText) { return QString::fromUtf8(aText.data(), qsizetype(aText.size())); }
inline std::string ToStd(const QString& aText) { return aText.toUtf8().toStdString(); }
inline py::str ToPy(const QString& aText) { return py::str(ToStd(aText)); }

// The module's exception classes, made once at import.
struct TPyErrors {
    py::object Error;         // qrm.Error: everything the module raises on its own
    py::object ExchangeError; // qrm.ExchangeError: a failed exchange (one subclass per failure kind)
    py::object FitwellError;  // qrm.FitwellError: a refused calibration, scheme or file
    py::object RigError;      // qrm.RigError: the rig could not be connected, started or stopped
    py::object ByFailure[int(TExchangeFailure::Cancelled) + 1];
};
TPyErrors& PyErrors();
void RegisterErrors(py::module_& aModule);

// Raised through pybind11: sets the Python exception and unwinds.
[[noreturn]] void RaiseExchangeError(const TExchangeResult& aResult, const QString& aWhat);
[[noreturn]] void RaiseError(const py::object& aClass, const QString& aMessage);

// Runs aWork with the GIL released, inside a cancel scope that Ctrl+C (SIGINT on the main thread,
// while Python's own handler is installed) sets: the running exchange stops between frames and
// fails as cancelled. With the GIL back, a pending KeyboardInterrupt is raised in place of any
// result. aWork gets the call's cancel switch (for searches that take one) and must not touch
// Python objects (a callback takes the GIL itself: py::gil_scoped_acquire).
void RunBlocking(const std::function<void(const PExchangeCancel&)>& aWork);

// A connection: the record, the form (a baud rate outside the record's table), the serial frame
// size, and the operation open on it (with conn.operation()), whose thread's calls go through it:
// a call of its own would wait for the link's lock the operation holds.
struct TPyConnection {
    TExchangeInterface Record;
    TLinkForm Form;
    int Block = 64;
    std::mutex Lock; // one call or one operation at a time
    TExchangeOperation* Open = nullptr;
    unsigned long OpenThread = 0;
};
using PPyConnection = std::shared_ptr<TPyConnection>;

// The identification text as a qrm.Identification.
py::object MakeIdentification(const QString& aText);

void BindExchange(py::module_& aModule);
void BindFitwell(py::module_& aModule);
void BindRig(py::module_& aModule);
