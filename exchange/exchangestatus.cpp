#include "exchangestatus.h"
#include "openreason.h"

#include <cerrno>

namespace {
thread_local TExchangeFailure tLastFailure = TExchangeFailure::None;
thread_local PExchangeCancel tCancel;
thread_local QString tOpenDenial; // permission reason of the last failed open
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

TExchangeFailure ExchangeLastFailure() { return tLastFailure; }

QString ExchangeLastFailureText()
{
    const QString denial = ExchangeLastOpenDenial();
    return denial.isEmpty() ? ExchangeFailureText(tLastFailure)
                            : ExchangeFailureText(tLastFailure) + QStringLiteral(": ") + denial;
}

bool ExchangeFail(TExchangeFailure aFailure)
{
    tLastFailure = aFailure;
    return false;
}

void ExchangeSucceeded()
{
    tLastFailure = TExchangeFailure::None;
    tOpenDenial.clear();
}

QString OpenPermissionReason(const QString& aDevice, int aErrno)
{
    if (aErrno != EACCES && aErrno != EPERM)
        return {};
    if (aDevice.startsWith(QLatin1String("/dev/hidraw")))
        return QStringLiteral("нет прав на доступ к прибору %1. Установите правило udev для приборов "
                              "(пакет qrm ставит его в /usr/lib/udev/rules.d/60-qrm-instruments.rules), "
                              "затем отключите и снова подключите прибор")
            .arg(aDevice);
    return QStringLiteral("нет прав на доступ к порту %1. Добавьте пользователя в группу dialout "
                          "(sudo usermod -aG dialout $USER) и войдите в систему заново")
        .arg(aDevice);
}

void ExchangeNoteOpenError(const QString& aDevice, int aErrno) { tOpenDenial = OpenPermissionReason(aDevice, aErrno); }

QString ExchangeLastOpenDenial()
{
    return tLastFailure == TExchangeFailure::CannotOpen ? tOpenDenial : QString();
}

TExchangeCancelScope::TExchangeCancelScope(PExchangeCancel aCancel) : FPrevious(std::move(tCancel))
{
    tCancel = std::move(aCancel);
}

TExchangeCancelScope::~TExchangeCancelScope() { tCancel = std::move(FPrevious); }

bool ExchangeCancelled() { return tCancel && tCancel->IsCancelled(); }

bool ExchangeCancellable() { return bool(tCancel); }
