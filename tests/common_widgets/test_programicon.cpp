// The programs' window icons: the menu's drawings at every installed size, the small ones the
// simplified designs (not the big drawing scaled down).

#include "programicon.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

TEST(ProgramIcon, EverySizeOfTheMenuIcon)
{
    for (const char* program : {"fitwell", "ventora"}) {
        const QIcon icon = ProgramIcon(QString::fromLatin1(program));
        ASSERT_FALSE(icon.isNull()) << program;
        QList<int> sizes;
        for (const QSize& s : icon.availableSizes())
            sizes << s.width();
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, (QList<int>{16, 24, 32, 48, 64, 128, 256})) << program;
        // The same pixels as the installed PNG of that size.
        for (int size : {16, 256}) {
            const QImage installed(QStringLiteral(QRM_SOURCE_DIR "/packaging/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(program));
            ASSERT_FALSE(installed.isNull()) << program << size;
            EXPECT_EQ(icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      installed.convertToFormat(QImage::Format_ARGB32_Premultiplied))
                << program << size;
        }
    }
    EXPECT_TRUE(ProgramIcon(QStringLiteral("other")).isNull());
}
