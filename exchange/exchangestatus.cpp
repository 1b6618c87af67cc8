#include "exchangestatus.h"

namespace {
thread_local PExchangeCancel tCancel;
} // namespace

QString ExchangeFailureText(TExchangeFailure aFailure)
{
    switch (aFailure) {
    case TExchangeFailure::None:
        return QString();
    case TExchangeFailure::NoAnswer:
        return QStringLiteral("прибор не отвечает");
    case TExchangeFailure::Refused:
        return QStringLiteral("прибор отказал в выполнении запроса");
    case TExchangeFailure::BadAnswer:
        return QStringLiteral("неверный ответ прибора");
    case TExchangeFailure::LinkBusy:
        return QStringLiteral("канал связи занят");
    case TExchangeFailure::CannotOpen:
        return QStringLiteral("не удалось открыть канал связи");
    case TExchangeFailure::Unsupported:
        return QStringLiteral("тип подключения не поддерживается");
    case TExchangeFailure::BadRequest:
        return QStringLiteral("недопустимый запрос");
    case TExchangeFailure::Cancelled:
        return QStringLiteral("обмен прерван");
    }
    return QString();
}

QString TExchangeResult::Text() const
{
    const QString text = ExchangeFailureText(Failure);
    return Detail.isEmpty() || text.isEmpty() ? text : text + QStringLiteral(": ") + Detail;
}

TExchangeCancelScope::TExchangeCancelScope(PExchangeCancel aCancel) : FPrevious(std::move(tCancel))
{
    tCancel = std::move(aCancel);
}

TExchangeCancelScope::~TExchangeCancelScope() { tCancel = std::move(FPrevious); }

bool ExchangeCancelled() { return tCancel && tCancel->IsCancelled(); }

bool ExchangeCancellable() { return bool(tCancel); }
