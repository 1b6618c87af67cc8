/*
 * Maps errno values to Russian reasons through one table, kTexts, scanned linearly. The system's
 * text comes from std::generic_category and is put in parentheses after the Russian one. The text
 * overload works backwards: it finds the row whose system text or Qt text equals the given text.
 * Values not in the table keep the system text alone.
 */
#include "syserror.h"

#include <cerrno>
#include <system_error>

namespace {

struct TErrnoText {
    int Errno;
    const char* Russian;
    // Qt writes a few reasons in English whatever the system's language is.
    const char* QtText;
};

// QtText is nullptr for rows matched only by the system's own wording.
const TErrnoText kTexts[] = {
    {EACCES, "нет прав доступа", "Permission denied"},
    {EPERM, "операция не разрешена", nullptr},
    {ENOENT, "нет такого файла или папки", "No such file or directory"},
    {EISDIR, "это папка", nullptr},
    {ENOTDIR, "часть пути не является папкой", nullptr},
    {ENOSPC, "на диске нет места", "No space left on device"},
#ifdef EDQUOT
    {EDQUOT, "превышена дисковая квота", nullptr},
#endif
    {EROFS, "файловая система доступна только для чтения", nullptr},
    {EEXIST, "файл уже существует", nullptr},
    {EBUSY, "устройство или ресурс заняты", nullptr},
    {ETXTBSY, "файл занят", nullptr},
    {EMFILE, "открыто слишком много файлов", "Too many open files"},
    {ENFILE, "в системе открыто слишком много файлов", nullptr},
    {ENAMETOOLONG, "слишком длинное имя файла", nullptr},
    {ELOOP, "слишком много символических ссылок", nullptr},
    {EFBIG, "файл слишком велик", nullptr},
    {EIO, "ошибка ввода-вывода", nullptr},
    {ENOMEM, "недостаточно памяти", nullptr},
    {ENXIO, "нет такого устройства или адреса", nullptr},
    {ENODEV, "нет такого устройства", nullptr},
    {EAGAIN, "ресурс временно недоступен", nullptr},
    {ECONNREFUSED, "в соединении отказано", nullptr},
    {ECONNRESET, "соединение сброшено", nullptr},
    {ETIMEDOUT, "истекло время ожидания соединения", nullptr},
    {EHOSTUNREACH, "узел недоступен", nullptr},
    {ENETUNREACH, "сеть недоступна", nullptr},
    {EADDRINUSE, "адрес уже используется", nullptr},
};

// strerror's text without strerror's shared buffer (messages may be built on worker threads).
QString SystemText(int aErrno) { return QString::fromStdString(std::generic_category().message(aErrno)).trimmed(); }

// An empty system text gives the Russian text alone, without empty parentheses.
QString WithSystemText(const char* aRussian, const QString& aSystemText)
{
    const QString russian = QString::fromUtf8(aRussian);
    return aSystemText.isEmpty() ? russian : QStringLiteral("%1 (%2)").arg(russian, aSystemText);
}

} // namespace

QString RussianErrnoText(int aErrno)
{
    for (const TErrnoText& L : kTexts)
        if (L.Errno == aErrno)
            return QString::fromUtf8(L.Russian);
    return {};
}

QString SystemErrorReason(int aErrno)
{
    const QString system = SystemText(aErrno);
    for (const TErrnoText& L : kTexts)
        if (L.Errno == aErrno)
            return WithSystemText(L.Russian, system);
    return system;
}

// Blank input comes back unchanged. Matching uses the trimmed text, but a text with no match is
// returned untrimmed. Each call builds the system text of every row in turn. "Permission denied"
// matches the EACCES row through QtText even where the system's wording differs.
QString SystemErrorReason(const QString& aSystemText)
{
    const QString text = aSystemText.trimmed();
    if (text.isEmpty())
        return aSystemText;
    for (const TErrnoText& L : kTexts)
        if (text == SystemText(L.Errno) || (L.QtText && text == QLatin1String(L.QtText)))
            return WithSystemText(L.Russian, text);
    return aSystemText;
}
