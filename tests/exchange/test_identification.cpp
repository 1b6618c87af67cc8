/*
 * Checks how an instrument's identification text is split into device name, eight-digit tech
 * number, lower-case "r" version, its major number, hexadecimal PID and a short description, and
 * how the device name can drop a tech number with a suffix. Each case feeds one text to all six
 * functions. For example, "DEV-7 12345678 PID=1005 VID=3412 r1.23" yields name "DEV-7", PID 0x1005
 * and description "DEV-7 (r1.23)". Where no name is left, as with "12345678 r2.0", the description
 * is the whole text.
 */
#include "identification.h"

#include <gtest/gtest.h>

TEST(IdentificationTest, PartsOfAnIdentificationText) {
    // One expected split per text; -1 in major or pid means the part is absent.
    struct Case {
        const char* id;
        const char* name;
        const char* tech;
        const char* version;
        int major;
        int pid;
        const char* description;
    };
    const Case cases[] = {
        {"DEV-7 12345678 PID=1005 VID=3412 r1.23", "DEV-7", "12345678", "r1.23", 1, 0x1005, "DEV-7 (r1.23)"},
        {"", "", "", "", -1, -1, ""},
        {"THERMO 00000042", "THERMO", "00000042", "", -1, -1, "THERMO"},
        {"DEV r12.3", "DEV r12.3", "", "", -1, -1, "DEV r12.3"},
        {"DEV R1.5", "DEV", "", "", -1, -1, "DEV"},         // upper-case R is no version, but is removed
        {"EAL=0a1b pid=ABCD DEV-9 r3.141", "DEV-9", "", "r3.141", 3, 0xABCD, "DEV-9 (r3.141)"},
        {"12345678 r2.0", "", "12345678", "r2.0", 2, -1, "12345678 r2.0"},
        {"A 1234567 B", "A 1234567 B", "", "", -1, -1, "A 1234567 B"},
        {"X 123456789012 r1.1", "X 9012", "12345678", "r1.1", 1, -1, "X 9012 (r1.1)"},
    };
    // The text is streamed after each expectation so a failure names the case it came from.
    for (const auto& c : cases) {
        const QString id = QString::fromUtf8(c.id);
        EXPECT_EQ(IDDeviceName(id), QString::fromUtf8(c.name)) << c.id;
        EXPECT_EQ(IDTechNumber(id), QString::fromUtf8(c.tech)) << c.id;
        EXPECT_EQ(IDVersion(id), QString::fromUtf8(c.version)) << c.id;
        EXPECT_EQ(IDMajorVersion(id), c.major) << c.id;
        EXPECT_EQ(IDPID(id), c.pid) << c.id;
        EXPECT_EQ(IDDescription(id), QString::fromUtf8(c.description)) << c.id;
    }
}

// With Rig removal a tech number followed by "-01" or "/x" goes with its suffix; by default the
// "/x" stays in the name.
TEST(IdentificationTest, RigRemovesTechNumberWithSuffix) {
    EXPECT_EQ(IDDeviceName(QStringLiteral("Zephyr-04 12345678-01 r4.1"), TechNumberRemoval::Rig),
              QStringLiteral("Zephyr-04"));
    EXPECT_EQ(IDDeviceName(QStringLiteral("Zephyr 12345678/x r4.2"), TechNumberRemoval::Rig),
              QStringLiteral("Zephyr"));
    EXPECT_EQ(IDDeviceName(QStringLiteral("Zephyr 12345678/x r4.2")), QStringLiteral("Zephyr /x"));
}
