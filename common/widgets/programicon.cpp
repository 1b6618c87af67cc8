/*
 * Collects the named program's embedded PNGs at seven sizes into one icon, skipping the sizes that
 * are missing.
 */
#include "programicon.h"

#include <QFile>

QIcon ProgramIcon(const QString& aProgram)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral(":/qrm/icons/%1x%1/apps/%2.png").arg(size).arg(aProgram);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    return icon;
}
