/*
 * Checks how TCommandLine matches switches: a leading / or - and a case-insensitive name, with a
 * value after a colon, glued on, or taken from the next argument unless that argument is itself a
 * switch. It also checks how an absolute path in the next argument is told apart from a switch.
 */
#include "commandline.h"

#include <gtest/gtest.h>

TEST(CommandLine, SwitchRules)
{
    const TCommandLine cl({"/scheme:C:\\missing.otp", "-TN", "12345678", "/SaveAndTerminate", "/calib", "-x",
                           "/createportableversion"});
    EXPECT_EQ(cl.FindValue("scheme").value(), "C:\\missing.otp");
    EXPECT_EQ(cl.FindValue("tn").value(), "12345678");
    EXPECT_TRUE(cl.FindFlag("saveandterminate"));
    // The argument after /calib is "-x", which reads as a switch, so calib gets an empty value
    // instead of taking it.
    EXPECT_EQ(cl.FindValue("calib").value(), ""); // next one is a switch
    EXPECT_FALSE(cl.FindValue("guid").has_value());
    // One parameter is both the flag and the value switch (value: next or empty).
    EXPECT_TRUE(cl.FindFlag("createportableversion"));
    EXPECT_EQ(cl.FindValue("createportableversion").value(), "");

    // A flag counts only when it is bare, so a switch carrying a value is not the flag.
    EXPECT_FALSE(TCommandLine({"/saveandterminate:1"}).FindFlag("saveandterminate"));
    EXPECT_EQ(TCommandLine({"-tn"}).FindValue("tn").value(), "");
    EXPECT_EQ(TCommandLine({"-tn87654321"}).FindValue("tn").value(), "87654321");
    // Only the first colon separates the name, and the second colon stays in the value.
    EXPECT_EQ(TCommandLine({"-tn::x"}).FindValue("tn").value(), ":x");
    EXPECT_EQ(TCommandLine({"-tn:1", "-tn:2"}).FindValue("tn").value(), "1"); // the first counts
    // Without a leading / or -, the argument is no switch at all.
    EXPECT_FALSE(TCommandLine({"tn:1"}).FindValue("tn").has_value());
    const TCommandLine pv({"/createportableversion:x"});
    EXPECT_FALSE(pv.FindFlag("createportableversion"));
    EXPECT_EQ(pv.FindValue("createportableversion").value(), "x");
}

TEST(CommandLine, AbsolutePathsAreNotSwitches)
{
    const TCommandLine cl({"-calib", "/home/u/calib/x.dpcalib", "/scheme:/a/b.ini", "-exchange", "/x.ini"});
    EXPECT_EQ(cl.FindValue("calib").value(), "/home/u/calib/x.dpcalib");
    EXPECT_EQ(cl.FindValue("scheme").value(), "/a/b.ini");
    EXPECT_EQ(cl.FindValue("exchange").value(), ""); // "/x.ini" reads as a switch, as on Windows
    // A path whose start spells a switch name is still a path, not calib with "s/dir/file" glued
    // on.
    EXPECT_FALSE(TCommandLine({"/calibs/dir/file"}).FindValue("calib").has_value());
}
