#pragma once
// User-level failures: an error with a Russian message, and the silent abort that stands for a
// failure already reported.

#include "exchangestatus.h"

#include <QString>

#include <stdexcept>

class EFitwellError : public std::runtime_error {
public:
    explicit EFitwellError(const QString& aMessage)
        : std::runtime_error(aMessage.toStdString()), FMessage(aMessage) {}
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

// Raised after the failure was shown (status line, message box or stderr); never shown again.
// A failed exchange's result goes with it, so the caller can tell why without asking anyone.
class EAbort : public std::exception {
public:
    EAbort() = default;
    explicit EAbort(const TExchangeResult& aExchange) : FExchange(aExchange) {}
    const char* what() const noexcept override { return "abort"; }
    const TExchangeResult& Exchange() const { return FExchange; }

private:
    TExchangeResult FExchange;
};

// Message of any exception, for display; empty for a silent abort.
QString ExceptionMessage(const std::exception& aError);
