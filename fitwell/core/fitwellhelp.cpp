/*
 * Answers the program's help and version requests and supplies their texts, before anything else
 * starts. FitwellInfoRequest first walks the raw parameters for the literal spellings, then falls
 * back to TCommandLine's "help" and "version" flags. The help text is written out by hand, so any
 * change to the switches or exit codes needs a matching edit here.
 */
#include "fitwellhelp.h"

#include "commandline.h"
#include "qrmversion.h"

TFitwellInfo FitwellInfoRequest(const QStringList& aParameters)
{
    // The parsed line is built before the loop but is only consulted after it, for spellings the
    // literal comparisons do not match.
    const TCommandLine line(aParameters);
    // The first matching parameter in order decides. With "-v --help", the loop returns Version at
    // "-v" and never reaches "--help".
    for (const QString& p : aParameters) {
        if (p == QLatin1String("--help") || p == QLatin1String("-h") || p == QLatin1String("/?"))
            return TFitwellInfo::Help;
        if (p == QLatin1String("--version") || p == QLatin1String("-v"))
            return TFitwellInfo::Version;
    }
    // Here help is checked before version, so when both flags are present and neither literal
    // spelling matched, Help wins.
    if (line.FindFlag(QStringLiteral("help")))
        return TFitwellInfo::Help;
    if (line.FindFlag(QStringLiteral("version")))
        return TFitwellInfo::Version;
    // None tells the caller to go on with a normal start.
    return TFitwellInfo::None;
}

QString FitwellVersionText()
{
    // The program name is prefixed to the shared version text, giving, for example, "fitwell "
    // followed by whatever QrmVersionText returns.
    return QStringLiteral("fitwell ") + QrmVersionText();
}

QString FitwellHelpText()
{
    // The text is Russian, like the program's other messages. The exit codes listed at the end are
    // plain numbers here and do not follow the ec constants used by the startup, so they must be
    // kept equal to those by hand.
    return QStringLiteral(
        "Использование: fitwell [КЛЮЧИ] [ФАЙЛ]\n"
        "Fitwell — калибровка измерительного канала прибора: точки калибровки, кривая, чтение из прибора\n"
        "и запись в прибор, мониторинг. Без ключей завершения открывается окно программы.\n"
        "\n"
        "ФАЙЛ — файл калибровки, который открывается при запуске (как /calib), или файл схемы\n"
        "с расширением .otp (как /scheme).\n"
        "\n"
        "Ключи начинаются с \"/\" или \"-\", регистр букв не важен; значение пишется после \":\"\n"
        "или следующим параметром:\n"
        "  /scheme:ФАЙЛ            файл схемы калибровки вместо схемы, присоединённой к программе\n"
        "  /guid:{GUID}            схема с этим GUID из нескольких присоединённых\n"
        "  /exchange:ФАЙЛ          файл настроек связи с прибором\n"
        "  /tn:НОМЕР               технологический номер прибора (по умолчанию 10000000); с /asfound,\n"
        "                          /verify или /report записи сохраняются под номером прибора: другой\n"
        "                          /tn отменяет запись, /tn:99999999 или без /tn — номер прибора\n"
        "  /calib:ФАЙЛ             файл калибровки, загружаемый при запуске\n"
        "  /saveandterminate       сохранить калибровку в основной файл и завершить работу\n"
        "  /writeandterminate      записать калибровку в прибор и завершить работу\n"
        "  /readandterminate       прочитать калибровку из прибора, сохранить и завершить работу\n"
        "  /ignorerequirements     не проверять код изделия и версию встроенной программы прибора\n"
        "  /asfound                перед записью прочитать калибровку прибора и сохранить её\n"
        "                          (\"<номер>_asfound_<дата>_<время>\" рядом с калибровками)\n"
        "  /verify                 после записи прочитать записанное и сравнить побайтно;\n"
        "                          прочитанное сохраняется как \"<номер>_asleft_<дата>_<время>\"\n"
        "  /report:ФАЙЛ.pdf        отчёт о калибровке, записанной или прочитанной при этом запуске\n"
        "  /createportableversion[:ФАЙЛ]\n"
        "                          создать портативную версию программы со схемой и завершить работу\n"
        "  /demo                   демонстрация на имитаторе прибора\n"
        "  /monitoring             открыть вкладку \"Мониторинг\" с запущенным мониторингом\n"
        "  /screenshot:ФАЙЛ        сохранить снимок окна в PNG-файл и завершить работу\n"
        "  -h, --help, /?          показать эту справку\n"
        "  -v, --version           показать версию программы\n"
        "\n"
        "Коды завершения:\n"
        "  0      успешно\n"
        "  128    не найден файл схемы\n"
        "  129    не найден файл настроек связи с прибором\n"
        "  130    не найден файл калибровки\n"
        "  131    запись в прибор не удалась или не начата (/writeandterminate): калибровка с\n"
        "         одинаковыми X или с точкой вне пределов схемы, в приборе другой технологический\n"
        "         номер, чем /tn, не прочитана калибровка до записи (/asfound), прочитанное не\n"
        "         совпало с записанным (/verify); или прибор записан, но его записи (журнал,\n"
        "         отчёт) не сохранены — сообщение говорит, что именно\n"
        "  132    чтение из прибора не удалось (/readandterminate)\n"
        "  133    портативная версия не создана (/createportableversion)\n"
        "  65535  сохранение не удалось (/saveandterminate; в POSIX приходит как 255)\n"
        "\n"
        "Пример:\n"
        "  fitwell /scheme:thermo.ini /exchange:exchange.ini /calib:demo.dpcalib /writeandterminate\n"
        "  fitwell /scheme:thermo.ini /calib:demo.dpcalib /writeandterminate /asfound /verify /report:out.pdf\n");
}
