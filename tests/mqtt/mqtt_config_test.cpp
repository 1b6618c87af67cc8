// The publishing settings in an ini section: defaults for missing or broken keys, the password
// only in the protected form, the reasons settings cannot be used, the status text.

#include "meminifile.h"
#include "mqttconfig.h"
#include "secretstore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class MqttConfig : public ::testing::Test {
protected:
    // Points the secret store at a key file inside this test's temporary directory, so each test
    // starts with a fresh key and never reads another one; TearDown removes the variable again.
    void SetUp() override { qputenv("QRM_SECRET_KEY_FILE", FDir.filePath(QStringLiteral("key")).toLocal8Bit()); }
    void TearDown() override { qunsetenv("QRM_SECRET_KEY_FILE"); }
    QString File() const { return FDir.filePath(QStringLiteral("configuration.ini")); }
    QTemporaryDir FDir;
};

TEST_F(MqttConfig, SavedWithTheProtectedPasswordAndReadBack)
{
    TMqttPublishConfig c;
    c.Publish = true;
    c.Broker.Host = QStringLiteral("broker.lab");
    c.Broker.Port = 8883;
    c.Broker.TLS = true;
    c.Broker.CAFile = QStringLiteral("/etc/lab/ca.pem");
    c.Broker.Username = QStringLiteral("rig");
    // '=', ';' and brackets are characters an ini line could misread, so the round trip shows they
    // survive the protected form.
    c.Broker.Password = QStringLiteral("p=a;s[s]");
    {
        TMemIniFile ini(File());
        // A key in another section, written first, shows that saving the MQTT section keeps the
        // rest of the file.
        ini.WriteString(QStringLiteral("Other"), QStringLiteral("Key"), QStringLiteral("kept"));
        SaveMqttPublishConfig(ini, QStringLiteral("MQTT"), c);
        ini.UpdateFile();
    }
    QFile f(File());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The plain password appears nowhere in the written file; only a value with the qrmenc1:
    // prefix does.
    EXPECT_FALSE(text.contains("p=a;s[s]"));
    EXPECT_TRUE(text.contains("eiMQTTPassword=qrmenc1:"));
    EXPECT_TRUE(text.contains("Key=kept"));
    TMemIniFile ini(File());
    const TMqttPublishConfig r = LoadMqttPublishConfig(ini, QStringLiteral("MQTT"));
    EXPECT_TRUE(r.Publish);
    EXPECT_EQ(r.Broker.Host, c.Broker.Host);
    EXPECT_EQ(r.Broker.Port, 8883);
    EXPECT_TRUE(r.Broker.TLS);
    EXPECT_EQ(r.Broker.CAFile, c.Broker.CAFile);
    EXPECT_EQ(r.Broker.Username, c.Broker.Username);
    EXPECT_EQ(r.Broker.Password, c.Broker.Password);
}

TEST_F(MqttConfig, BrokenKeysGiveTheDefaults)
{
    struct Case {
        const char* Section;
        uint16_t Port;
        QString Password;
    };
    // A port above 65535, a negative one or one that is not a number falls back to 1883, as does a
    // missing key.
    const Case cases[] = {
        {"", 1883, QString()},
        {"eiMQTTPort=70000\n", 1883, QString()},
        {"eiMQTTPort=-5\n", 1883, QString()},
        {"eiMQTTPort=abc\n", 1883, QString()},
        {"eiMQTTPort=1884\neiMQTTPassword=plain\n", 1884, QStringLiteral("plain")}, // an old plain value
        {"eiMQTTPassword=qrmenc1:AAAAbroken\n", 1883, QString()},                 // damaged: no password
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Section);
        QFile f(File());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is truncated and rewritten for each case, so nothing of the previous case is
        // left in it.
        f.write(QByteArray("[MQTT]\n") + c.Section);
        f.close();
        TMemIniFile ini(File());
        const TMqttPublishConfig r = LoadMqttPublishConfig(ini, QStringLiteral("MQTT"));
        // No case writes a Publish or Host key, so publishing stays off and the host empty in
        // every case.
        EXPECT_FALSE(r.Publish);
        EXPECT_TRUE(r.Broker.Host.isEmpty());
        EXPECT_EQ(r.Broker.Port, c.Port);
        EXPECT_EQ(r.Broker.Password, c.Password);
    }
}

TEST_F(MqttConfig, UnusableSettingsAreNamedAndTheStatusIsShort)
{
    TMqttSettings s;
    // A default TMqttSettings has no host, and that is the problem reported.
    EXPECT_EQ(MqttSettingsProblem(s), QStringLiteral("Не указан адрес брокера MQTT"));
    s.Host = QStringLiteral("127.0.0.1");
    EXPECT_TRUE(MqttSettingsProblem(s).isEmpty());
    s.TLS = true;
    s.CAFile = FDir.filePath(QStringLiteral("none.pem"));
    EXPECT_TRUE(MqttSettingsProblem(s).contains(QStringLiteral("none.pem")));
    // The path exists but is a folder, not a certificate file, so a problem is still reported.
    s.CAFile = FDir.path(); // a folder
    EXPECT_FALSE(MqttSettingsProblem(s).isEmpty());

    TMqttStatus st;
    st.State = TMqttState::Waiting;
    st.Queued = 12;
    st.Dropped = 3;
    // The queued and dropped counts follow the state in the short status text.
    EXPECT_EQ(MqttStatusText(st), QStringLiteral("MQTT: нет связи, повтор, в очереди 12, потеряно 3"));
}

} // namespace
