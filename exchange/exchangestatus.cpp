/*
 * Turns failure codes into Russian messages and keeps the per-thread cancel switch that exchanges
 * poll. TExchangeCancelScope swaps its switch into the thread-local slot when it is constructed
 * and puts the previous one back when it is destroyed. Nested scopes therefore have to end in
 * reverse order of creation, on the thread that made them.
 */
#include "exchangestatus.h"
#include "openreason.h"

#include <cerrno>

namespace {
// Each thread has its own slot; an empty pointer means that thread's exchanges cannot be
// cancelled.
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
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return QString();
}

QString TExchangeResult::Text() const
{
    const QString text = ExchangeFailureText(Failure);
    // A denial takes precedence over the detail, so a refused open shows the advice on rights
    // instead of the bare port name.
    const QString more = Denial.isEmpty() ? Detail : Denial;
    // On success the text is empty, so the result stays empty even when a detail is set.
    return more.isEmpty() || text.isEmpty() ? text : text + QStringLiteral(": ") + more;
}

QString OpenPermissionReason(const QString& aDevice, int aErrno)
{
    // Only permission errors get advice; any other errno yields an empty string.
    if (aErrno != EACCES && aErrno != EPERM)
        return {};
    // hidraw nodes get the udev advice; every other device gets the dialout-group advice.
    if (aDevice.startsWith(QLatin1String("/dev/hidraw")))
        return QStringLiteral("нет прав на доступ к прибору %1. Установите правило udev для приборов "
                              "(пакет qrm ставит его в /usr/lib/udev/rules.d/60-qrm-instruments.rules), "
                              "затем отключите и снова подключите прибор")
            .arg(aDevice);
    return QStringLiteral("нет прав на доступ к порту %1. Добавьте пользователя в группу dialout "
                          "(sudo usermod -aG dialout $USER) и войдите в систему заново")
        .arg(aDevice);
}

TExchangeCancelScope::TExchangeCancelScope(PExchangeCancel aCancel) : FPrevious(std::move(tCancel))
{
    tCancel = std::move(aCancel);
}

TExchangeCancelScope::~TExchangeCancelScope() { tCancel = std::move(FPrevious); }

bool ExchangeCancelled() { return tCancel && tCancel->IsCancelled(); }

bool ExchangeCancellable() { return bool(tCancel); }
