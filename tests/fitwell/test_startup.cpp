// Start-up pieces that run in-process: connection settings file, scheme from a switch.

#include "fitwellerrors.h"
#include "fitwellstartup.h"
#include "fitwelltestutil.h"
#include "programinfo.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Sets an environment variable for the life of the object. On destruction it puts back the earlier
// value, or unsets the variable if it was not set before. FOld and FHad are taken in the
// initialiser list, before the constructor body overwrites the variable.
class EnvScope {
public:
    EnvScope(const char* aName, const QByteArray& aValue) : FName(aName), FOld(qgetenv(aName)), FHad(qEnvironmentVariableIsSet(aName))
    {
        qputenv(aName, aValue);
    }
    ~EnvScope() { FHad ? (void)qputenv(FName, FOld) : (void)qunsetenv(FName); }

private:
    const char* FName;
    QByteArray FOld;
    bool FHad;
};
} // namespace

TEST(Startup, ExchangeInterfaceFilePerSchemeOrCommon)
{
    QTemporaryDir dir;
    // AppData points at the temporary folder, so the expected exchange files lie under
    // "<temp>/fitwell".
    EnvScope appData("AppData", dir.path().toUtf8());
    SetProgramFilePathOverride(dir.filePath("bin/fitwell"));
    const QString scheme = dir.filePath("thermo.ini");
    // The scheme lists two interface kinds under [Exchange].
    WriteText(scheme, "[Exchange]\nInterface=udp\nInterface=tcp\n");

    TFitwellStartup st({"/scheme:" + scheme}, nullptr);
    st.SelectScheme();
    // With no common exchange.ini, the settings file is named after the scheme file.
    EXPECT_EQ(st.GetExchangeInterfaceFile(), dir.path() + "/fitwell/thermo.ini");
    // No settings file: the highest allowed kind.
    st.LoadConnectionSettings();
    EXPECT_EQ(st.FSession.Link().eiInterface(), 8);

    // Once a common exchange.ini exists, it is chosen instead of the per-scheme file, and its
    // eiInterface value is loaded.
    WriteText(dir.path() + "/fitwell/exchange.ini", "[ExchangeInterface]\neiInterface=5\n");
    EXPECT_EQ(st.GetExchangeInterfaceFile(), dir.path() + "/fitwell/exchange.ini");
    st.LoadConnectionSettings();
    EXPECT_EQ(st.FSession.Link().eiInterface(), 5);

    // The arguments hold no tech-number switch, and the session's number ends up as "10000000".
    st.ApplyTechNumberSwitch();
    EXPECT_EQ(st.FSession.TechNumber(), "10000000");
    // Resets the override so later tests see the real program path.
    SetProgramFilePathOverride(QString());
}

TEST(Startup, SchemeErrorsAndExitCodes)
{
    QTemporaryDir dir;
    const QString scheme = dir.filePath("bad.ini");
    // SelectScheme rejects this scheme, and the test checks what each start-up switch leaves
    // behind.
    WriteText(scheme, "[CalibParameter]\nType=integer\nCaption=X\nSize=8\n");
    TFitwellStartup bad({"/scheme:" + scheme, "/saveandterminate"}, nullptr);
    EXPECT_THROW(bad.SelectScheme(), EFitwellError);
    // The load error leaves the exit code at 0, while /saveandterminate still sets terminate mode.
    EXPECT_EQ(bad.FExitCode, 0);
    EXPECT_TRUE(bad.FTerminateMode);

    // Here the scheme path follows "/scheme" as a separate argument. A missing file sets exit code
    // 128, and this start is not headless.
    TFitwellStartup missing({"/scheme", dir.filePath("none.ini")}, nullptr);
    EXPECT_THROW(missing.SelectScheme(), EFitwellError);
    EXPECT_EQ(missing.FExitCode, 128);
    EXPECT_FALSE(missing.Headless());
    EXPECT_TRUE(TFitwellStartup({"/createportableversion:x"}, nullptr).Headless());
}
