// The connection settings dialog: kinds and frames, the serial frame's lists and validation, the
// block size reset, the USB frame, and the serial search against the rig simulator on a pty.

#include "apptestutil.h"
#include "rigdevice.h"
#include "progressform.h"
#include "simframing.h"
#include "simpty.h"
#include "talvoterminals.h"
#include "terminalsettings.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableWidget>

using namespace apptest;

namespace {

// The two kinds offered by the dialog; their order here is the order of the kind combo box, COM
// first, then USB.
const std::vector<TCommunicationTerminalClass> kKinds{TCommunicationTerminalTalvoCOM::StaticClass(),
                                                      TCommunicationTerminalTalvoUSB::StaticClass()};

// The fixture serves the dialog a serial port list from FPorts instead of the system, and TearDown
// puts back an empty provider.
class TerminalSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { SetSerialPortListProvider([this] { return FPorts; }); }
    void TearDown() override { SetSerialPortListProvider({}); }
    // The list is given in descending order to check that the dialog sorts it. COM10 must come
    // after COM2, which plain string order would not give.
    QStringList FPorts{QStringLiteral("COM10"), QStringLiteral("COM2"), QStringLiteral("COM1")};
    TConfigFolder FConfig;
};

TCommunicationTerminalSettingsForm* SettingsForm(QWidget* aDialog)
{
    // This returns null when the modal widget is some other dialog.
    return qobject_cast<TCommunicationTerminalSettingsForm*>(aDialog);
}

TCommunicationTerminalCOMSettingsFrame* COMFrame(QWidget* aDialog)
{
    // This finds the first COM settings frame under the dialog, visible or not.
    return aDialog->findChild<TCommunicationTerminalCOMSettingsFrame*>();
}

} // namespace

TEST_F(TerminalSettingsTest, SerialListsValidationAndBlockReset)
{
    // The stored port is in lower case and must be matched to COM2. Speed 12345 is not in the
    // list, so no speed is selected. COMBlock 128 must come back as 64 after the dialog.
    auto LStored = std::make_shared<TCommunicationTerminalTalvoCOM>();
    LStored->Port = QStringLiteral("com2");
    LStored->Speed = 12345; // not one of the list
    LStored->Address = 17;
    LStored->COMBlock = 128;
    PCommunicationTerminal LTerminal = LStored;
    OnNextModal([&](QWidget* aDialog) {
        TCommunicationTerminalSettingsForm* LForm = SettingsForm(aDialog);
        ASSERT_TRUE(LForm);
        QComboBox* LKinds = LForm->SettingsFrame->CommunicationTerminalComboBox;
        ASSERT_EQ(LKinds->count(), 2);
        EXPECT_EQ(LKinds->itemText(0), QStringLiteral("COM-порт"));
        EXPECT_EQ(LKinds->itemText(1), QStringLiteral("USB (HID)"));
        TCommunicationTerminalCOMSettingsFrame* LFrame = COMFrame(aDialog);
        ASSERT_TRUE(LFrame && LFrame->isVisible());
        QStringList LPorts;
        for (int i = 0; i < LFrame->PortComboBox->count(); ++i)
            LPorts << LFrame->PortComboBox->itemText(i);
        EXPECT_EQ(LPorts, (QStringList{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM10")}));
        EXPECT_EQ(LFrame->PortComboBox->currentText(), QStringLiteral("COM2"));
        // An unknown stored speed selects nothing, and OK stays disabled until a speed is chosen.
        EXPECT_EQ(LFrame->SpeedComboBox->currentIndex(), -1);
        EXPECT_EQ(LFrame->AddressSpinBox->value(), 17);
        EXPECT_TRUE(LForm->SettingsFrame->FindDevicesButton->isVisible());
        // This lets the dialog process pending updates before the OK state is read.
        Pump(120);
        EXPECT_FALSE(LForm->OKButton->isEnabled());
        Shot(aDialog, QStringLiteral("terminal_settings_serial_no_speed"));
        // Pick a speed with the keyboard: OK follows.
        LFrame->SpeedComboBox->setFocus();
        // End selects the last speed in the list; the result below shows it is 115200.
        QTest::keyClick(LFrame->SpeedComboBox, Qt::Key_End);
        Pump(120);
        EXPECT_TRUE(LForm->OKButton->isEnabled());
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    ASSERT_TRUE(ExecuteCommunicationTerminalSettings(LTerminal, kKinds, true));
    auto LResult = std::dynamic_pointer_cast<TCommunicationTerminalTalvoCOM>(LTerminal);
    ASSERT_TRUE(LResult);
    // The dialog hands back a new terminal object rather than editing the stored one, whose block
    // size stays 128.
    EXPECT_NE(LResult, LStored); // a fresh object; the old one is untouched
    EXPECT_EQ(LStored->COMBlock, 128);
    EXPECT_EQ(LResult->Port, QStringLiteral("COM2"));
    EXPECT_EQ(LResult->Speed, 115200u);
    EXPECT_EQ(LResult->Address, 17);
    EXPECT_EQ(LResult->COMBlock, 64);
    EXPECT_EQ(LResult->Description(), QStringLiteral("[COM-порт] COM2:115200 (17)"));
}

TEST_F(TerminalSettingsTest, NoPortsKeepOkDisabledAndCancelKeepsTerminal)
{
    FPorts.clear();
    // A plain TCommunicationTerminal is not among kKinds, so the dialog starts with no kind
    // selected.
    PCommunicationTerminal LTerminal = std::make_shared<TCommunicationTerminal>(); // not offered: no kind selected
    const PCommunicationTerminal LBefore = LTerminal;
    OnNextModal([&](QWidget* aDialog) {
        TCommunicationTerminalSettingsForm* LForm = SettingsForm(aDialog);
        EXPECT_EQ(LForm->SettingsFrame->CommunicationTerminalComboBox->currentIndex(), -1);
        Pump(120);
        EXPECT_FALSE(LForm->OKButton->isEnabled());
        LForm->SettingsFrame->CommunicationTerminalComboBox->setFocus();
        // Home selects the first kind, COM. With no ports, its port list is empty and OK stays
        // disabled.
        QTest::keyClick(LForm->SettingsFrame->CommunicationTerminalComboBox, Qt::Key_Home);
        Pump(120);
        EXPECT_EQ(COMFrame(aDialog)->PortComboBox->count(), 0);
        EXPECT_FALSE(LForm->OKButton->isEnabled());
        // Escape cancels, so the call returns false and the caller's pointer is left as it was.
        QTest::keyClick(aDialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(ExecuteCommunicationTerminalSettings(LTerminal, kKinds, true));
    EXPECT_EQ(LTerminal, LBefore);
}

TEST_F(TerminalSettingsTest, USBFrameTechNumberAndSearchUnavailable)
{
    auto LStored = std::make_shared<TCommunicationTerminalTalvoUSB>();
    LStored->TechNumber = QStringLiteral("12345678");
    PCommunicationTerminal LTerminal = LStored;
    QString LMessage;
    OnNextModal([&](QWidget* aDialog) {
        TCommunicationTerminalSettingsForm* LForm = SettingsForm(aDialog);
        auto* LFrame = aDialog->findChild<TCommunicationTerminalTalvoUSBSettingsFrame*>();
        ASSERT_TRUE(LFrame && LFrame->isVisible());
        EXPECT_FALSE(COMFrame(aDialog)->isVisible());
        EXPECT_EQ(LFrame->TechNumberEdit->text(), QStringLiteral("12345678"));
        LFrame->TechNumberEdit->setFocus();
        // Backspace leaves seven digits and the typed letter is rejected. Seven digits are shown
        // in red and OK is disabled.
        QTest::keyClick(LFrame->TechNumberEdit, Qt::Key_Backspace);
        QTest::keyClicks(LFrame->TechNumberEdit, QStringLiteral("x"));
        EXPECT_EQ(LFrame->TechNumberEdit->text(), QStringLiteral("1234567")); // digits only
        EXPECT_EQ(LFrame->TechNumberEdit->palette().color(QPalette::Text), QColor(Qt::red));
        Pump(120);
        EXPECT_FALSE(LForm->OKButton->isEnabled());
        // Of "90" only the 9 is taken, giving eight digits, which turns the text black and enables
        // OK.
        QTest::keyClicks(LFrame->TechNumberEdit, QStringLiteral("90"));
        EXPECT_EQ(LFrame->TechNumberEdit->text(), QStringLiteral("12345679"));
        EXPECT_EQ(LFrame->TechNumberEdit->palette().color(QPalette::Text), QColor(Qt::black));
        Pump(120);
        EXPECT_TRUE(LForm->OKButton->isEnabled());
        Shot(aDialog, QStringLiteral("terminal_settings_usb"));
        // The search's message box opens over the settings dialog, so its handler is registered
        // with that dialog as parent.
        OnNextModal(
            [&](QWidget* aBox) {
                LMessage = aBox->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
                ClickButton(aBox, QStringLiteral("OK"));
            },
            aDialog);
        QTest::mouseClick(LForm->SettingsFrame->FindDevicesButton, Qt::LeftButton);
        // For USB, the search only reports that it is unavailable and leaves the settings frame
        // enabled.
        EXPECT_TRUE(LForm->SettingsFrame->isEnabled());
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    ASSERT_TRUE(ExecuteCommunicationTerminalSettings(LTerminal, kKinds, false));
    EXPECT_TRUE(LMessage.contains(QStringLiteral("недоступен"))) << LMessage.toStdString();
    EXPECT_EQ(LTerminal->Description(), QStringLiteral("[USB (HID)] 12345679"));
}

// The fixture runs the simulated rig on a pseudo-terminal and makes the pty path the only serial
// port offered, so the search probes just that one.
class SerialSearchTest : public TerminalSettingsTest {
protected:
    void SetUp() override
    {
        TerminalSettingsTest::SetUp();
        FDevice = std::make_shared<TSimRigDevice>();
        FServer = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
            std::make_shared<TSimSingleLine>(FDevice), std::make_shared<TSimRecorder>()));
        QString LError;
        // Start reports its error text, which is printed if the pty cannot be set up.
        ASSERT_TRUE(FServer->Start(FDir.filePath(QStringLiteral("ttyRIG")), &LError)) << LError.toStdString();
        FPorts = {FDir.filePath(QStringLiteral("ttyRIG"))};
    }
    void TearDown() override
    {
        // The server is stopped before the base fixture restores the port provider.
        FServer.reset();
        TerminalSettingsTest::TearDown();
    }

    // Runs the dialog, starts the search; aOnProgress sees the progress window, aOnResult the table.
    void Search(const std::function<void(TProgressForm*)>& aOnProgress,
                const std::function<void(QWidget*, QTableWidget*)>& aOnResult, PCommunicationTerminal& aTerminal)
    {
        // This chains three handlers: the settings dialog, then the progress window, then the
        // modal result table. The table is picked by a predicate, so any other modal is not taken
        // for it. The callbacks are captured by reference, which holds because Search returns only
        // after the settings dialog has closed.
        OnNextModal([&](QWidget* aDialog) {
            auto* LForm = SettingsForm(aDialog);
            // The progress window is not modal: it disables the other windows instead.
            OnNextTopLevel<TProgressForm>([&](TProgressForm* aProgress) {
                if (aOnProgress)
                    aOnProgress(aProgress);
                OnNextModal(
                    [&](QWidget* aTable) {
                        aOnResult(aTable, aTable->findChild<QTableWidget*>());
                    },
                    aDialog, [](QWidget* aWidget) { return aWidget->findChild<QTableWidget*>() != nullptr; });
            });
            // After the table closes, the dialog is given time to update before OK is pressed.
            QTest::mouseClick(LForm->SettingsFrame->FindDevicesButton, Qt::LeftButton);
            Pump(150);
            Shot(aDialog, QStringLiteral("terminal_settings_after_search"));
            ClickButton(aDialog, QStringLiteral("OK"));
        });
        ASSERT_TRUE(ExecuteCommunicationTerminalSettings(aTerminal, kKinds, true));
    }

    QTemporaryDir FDir;
    std::shared_ptr<TSimRigDevice> FDevice;
    std::unique_ptr<TSimPtyServer> FServer;
};

PCommunicationTerminal OnPort(const QString& aPort)
{
    // A COM terminal preset to aPort, so the dialog opens on the COM kind with that port selected.
    auto L = std::make_shared<TCommunicationTerminalTalvoCOM>();
    L->Port = aPort;
    return L;
}

TEST_F(SerialSearchTest, FindsTheRigAtEverySpeedAndTakesThePickedRow)
{
    PCommunicationTerminal LTerminal = OnPort(FPorts.first());
    uint32_t LPickedSpeed = 0;
    Search(nullptr,
           [&](QWidget* aTable, QTableWidget* aGrid) {
               ASSERT_TRUE(aGrid) << aTable->metaObject()->className() << " " << aTable->windowTitle().toStdString();
               // A pty ignores the baud rate, so the rig answers at all eight speeds and each
               // answer adds a row.
               ASSERT_EQ(aGrid->rowCount(), 8); // a pty answers at every speed
               EXPECT_EQ(aGrid->horizontalHeaderItem(3)->text(), QStringLiteral("Адрес"));
               const int LRow = aGrid->rowCount() - 1;
               // The last row is picked; column 2 holds its speed and column 3 the address, 1.
               LPickedSpeed = aGrid->item(LRow, 2)->text().toUInt();
               EXPECT_EQ(aGrid->item(LRow, 3)->text(), QStringLiteral("1"));
               EXPECT_TRUE(aGrid->item(LRow, 0)->text().startsWith(QStringLiteral("Zephyr"))) << aGrid->item(LRow, 0)->text().toStdString();
               // The table's OK stays disabled until a row is selected with the click below.
               EXPECT_FALSE(ButtonByText(aTable, QStringLiteral("OK"))->isEnabled());
               Shot(aTable, QStringLiteral("search_result"));
               QTest::mouseClick(aGrid->viewport(), Qt::LeftButton, {}, aGrid->visualItemRect(aGrid->item(LRow, 0)).center());
               ClickButton(aTable, QStringLiteral("OK"));
           },
           LTerminal);
    auto LResult = std::dynamic_pointer_cast<TCommunicationTerminalTalvoCOM>(LTerminal);
    ASSERT_TRUE(LResult);
    // The chosen row's speed and address, with the searched port, become the new terminal.
    EXPECT_EQ(LResult->Speed, LPickedSpeed);
    EXPECT_EQ(LResult->Address, 1);
    EXPECT_EQ(LResult->Port, FPorts.first());
}

TEST_F(SerialSearchTest, CancelledSearchKeepsWhatItFound)
{
    // Each speed then costs two silent probes before the answer, which gives time to cancel
    // midway.
    FDevice->SetNetAddress(3); // each speed costs two silent addresses first
    PCommunicationTerminal LTerminal = OnPort(FPorts.first());
    int LRows = -1;
    Search(
        [&](TProgressForm* aProgress) {
            // The progress label counts found devices, and cancelling starts once the first one is
            // found.
            ASSERT_TRUE(WaitUntil([&] { return aProgress->lbLabel->text().contains(QStringLiteral("[найдено: 1]")); }));
            Shot(aProgress, QStringLiteral("search_progress"));
            QTest::mouseClick(aProgress->btCancel, Qt::LeftButton);
            EXPECT_TRUE(aProgress->Cancelled());
        },
        [&](QWidget* aTable, QTableWidget* aGrid) {
            LRows = aGrid->rowCount();
            ClickButton(aTable, QStringLiteral("Отмена"));
        },
        LTerminal);
    // A cancelled search still shows its table, with at least the device already found and fewer
    // than all eight speeds.
    EXPECT_GE(LRows, 1);
    EXPECT_LT(LRows, 8);
}
