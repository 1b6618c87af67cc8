#pragma once
// The result of an exchange (success, or the failure with its reason and a detail), and cancelling
// a running exchange from another thread. Nothing about a failure is kept per thread: the reason
// travels with the result, also across a thread hop.

#include <QString>

#include <atomic>
#include <memory>
#include <utility>

enum class TExchangeFailure {
    None,        // the last exchange succeeded
    NoAnswer,    // the device stayed silent
    Refused,     // the device answered with a refusal
    BadAnswer,   // an answer came but was damaged or did not fit the request
    LinkBusy,    // the link's lock could not be taken
    CannotOpen,  // the port, device or host could not be opened
    Unsupported, // the connection kind or the request is not supported on this link
    BadRequest,  // the request itself is invalid (area, size, address, settings)
    Cancelled,   // cancelled by the caller
};

// Russian text of a failure, for messages and stderr.
QString ExchangeFailureText(TExchangeFailure aFailure);

// What an operation gives back. Tests as a bool (true: success), so the operations keep the shape
// of bool functions: `if (!COMRead(...))`.
struct TExchangeResult {
    TExchangeFailure Failure = TExchangeFailure::None;
    QString Detail; // what could not be done, where it helps (a port, a host); may be empty
    // An open the system refused for lack of rights: the device and what to do (openreason.h);
    // empty otherwise.
    QString Denial;
    // A failed request of several frames: the bytes of the frames the device answered before the
    // failure (a write stopped half way left those in the device); 0 when none.
    int Completed = 0;

    TExchangeResult() = default;
    TExchangeResult(TExchangeFailure aFailure, QString aDetail = QString(), QString aDenial = QString())
        : Failure(aFailure), Detail(std::move(aDetail)), Denial(std::move(aDenial))
    {
    }
    bool Ok() const { return Failure == TExchangeFailure::None; }
    explicit operator bool() const { return Ok(); }
    // Russian text of the failure with the denial, else the detail ("не удалось открыть канал
    // связи: /dev/ttyS0"); empty on success.
    QString Text() const;
};

// A failed result, so a transport can `return ExchangeFail(...)`.
inline TExchangeResult ExchangeFail(TExchangeFailure aFailure, QString aDetail = QString(), QString aDenial = QString())
{
    return TExchangeResult(aFailure, std::move(aDetail), std::move(aDenial));
}

// A cancel switch shared between the thread that runs exchanges and the one that cancels them.
class TExchangeCancel {
public:
    void Cancel() { FCancelled.store(true); }
    void Reset() { FCancelled.store(false); }
    bool IsCancelled() const { return FCancelled.load(); }

private:
    std::atomic<bool> FCancelled{false};
};
using PExchangeCancel = std::shared_ptr<TExchangeCancel>;

// While it lives, every exchange of the calling thread checks aCancel between frames and while
// waiting, and fails with TExchangeFailure::Cancelled once it is set. Scopes nest.
class TExchangeCancelScope {
public:
    explicit TExchangeCancelScope(PExchangeCancel aCancel);
    ~TExchangeCancelScope();
    TExchangeCancelScope(const TExchangeCancelScope&) = delete;
    TExchangeCancelScope& operator=(const TExchangeCancelScope&) = delete;

private:
    PExchangeCancel FPrevious;
};

// True when the calling thread's exchange has been cancelled.
bool ExchangeCancelled();
// True when the calling thread runs inside a TExchangeCancelScope.
bool ExchangeCancellable();
