#pragma once
// Why the calling thread's last exchange failed, and cancelling a running exchange from another
// thread. The device-level operations keep their bool results; these sit beside them.

#include <QString>

#include <atomic>
#include <memory>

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

// The calling thread's last failure; None after a success.
TExchangeFailure ExchangeLastFailure();
QString ExchangeLastFailureText();
// Sets the calling thread's last failure; returns false so a transport can `return Fail(...)`.
bool ExchangeFail(TExchangeFailure aFailure);
void ExchangeSucceeded();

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
