#pragma once
// User-level failures: an error with a Russian message, and the silent abort that stands for a
// failure already reported.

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
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "abort"; }
};

// Message of any exception, for display; empty for a silent abort.
QString ExceptionMessage(const std::exception& aError);
