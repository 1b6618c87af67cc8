// The connection settings dialog: kinds and frames, the serial frame's lists and validation, the
// block size reset, the USB frame, and the serial search against the rig simulator on a pty.

#include "apptestutil.h"
#include "hidbackend.h"
#include "simdevice.h"
#include "simhid.h"
#include "textcodec.h"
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

// Tests the connection settings dialog by registering an OnNextModal handler before
// ExecuteCommunicationTerminalSettings opens it; the handler drives the widgets with keys and
// clicks and closes the dialog, and the test then checks what was left in the terminal pointer.
// The fixture replaces the serial port list with FPorts. SerialSearchTest also puts a simulated
// rig on a pseudo-terminal, so the search has something real to talk to. A second handler,
// registered from inside the first, takes the search's result table. kKinds lists the two offered
// kinds in the order the kind combo shows them: COM first, then USB.
const std::vector<TCommunicationTerminalClass> kKinds{TCommunicationTerminalTalvoCOM::StaticClass(),
                                                      TCommunicationTerminalTalvoUSB::StaticClass()};

// SetUp installs a provider that captures this, so a test can change FPorts before the dialog
// opens and the dialog sees the change. TearDown clears the provider so the lambda never outlives
// the fixture.
class TerminalSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { SetSerialPortListProvider([this] { return FPorts; }); }
    void TearDown() override { SetSerialPortListProvider({}); }
    // The list is unsorted on purpose and includes COM10. The dialog's order, COM1, COM2, COM10,
    // then shows a numeric sort, where plain text order would put COM10 before COM2.
    QStringList FPorts{QStringLiteral("COM10"), QStringLiteral("COM2"), QStringLiteral("COM1")};
    TConfigFolder FConfig;
};

// qobject_cast returns null when the modal window is not the settings form, so callers assert on
// the result before using it.
TCommunicationTerminalSettingsForm* SettingsForm(QWidget* aDialog)
{
    return qobject_cast<TCommunicationTerminalSettingsForm*>(aDialog);
}

// findChild searches the dialog's whole tree. The COM frame exists even while the USB kind is
// shown, which is why the USB test can ask whether it is visible.
TCommunicationTerminalCOMSettingsFrame* COMFrame(QWidget* aDialog)
{
    return aDialog->findChild<TCommunicationTerminalCOMSettingsFrame*>();
}

} // namespace

TEST_F(TerminalSettingsTest, SerialListsValidationAndBlockReset)
{
    // The stored values each test one rule: a lower-case port name, a speed that is not in the
    // list, address 17, and block size 128.
    auto stored = std::make_shared<TCommunicationTerminalTalvoCOM>();
    stored->Port = QStringLiteral("com2");
    stored->Speed = 12345; // not one of the list
    stored->Address = 17;
    stored->COMBlock = 128;
    PCommunicationTerminal terminal = stored;
    OnNextModal([&](QWidget* aDialog) {
        TCommunicationTerminalSettingsForm* form = SettingsForm(aDialog);
        ASSERT_TRUE(form);
        QComboBox* kinds = form->SettingsFrame->CommunicationTerminalComboBox;
        ASSERT_EQ(kinds->count(), 2);
        EXPECT_EQ(kinds->itemText(0), QStringLiteral("COM-порт"));
        EXPECT_EQ(kinds->itemText(1), QStringLiteral("USB (HID)"));
        TCommunicationTerminalCOMSettingsFrame* frame = COMFrame(aDialog);
        ASSERT_TRUE(frame && frame->isVisible());
        QStringList ports;
        for (int i = 0; i < frame->PortComboBox->count(); ++i)
            ports << frame->PortComboBox->itemText(i);
        EXPECT_EQ(ports, (QStringList{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM10")}));
        // The stored "com2" is matched to the list entry regardless of case and is shown in the
        // list's own spelling.
        EXPECT_EQ(frame->PortComboBox->currentText(), QStringLiteral("COM2"));
        // A speed that is not in the list leaves no item selected (-1), and that keeps OK disabled
        // below.
        EXPECT_EQ(frame->SpeedComboBox->currentIndex(), -1);
        EXPECT_EQ(frame->AddressSpinBox->value(), 17);
        EXPECT_TRUE(form->SettingsFrame->FindDevicesButton->isVisible());
        // Pump lets the dialog's pending updates run before the OK button's state is read.
        Pump(120);
        EXPECT_FALSE(form->OKButton->isEnabled());
        Shot(aDialog, QStringLiteral("terminal_settings_serial_no_speed"));
        // Pick a speed with the keyboard: OK follows.
        frame->SpeedComboBox->setFocus();
        // End picks the last speed in the list, which the result below shows to be 115200.
        QTest::keyClick(frame->SpeedComboBox, Qt::Key_End);
        Pump(120);
        EXPECT_TRUE(form->OKButton->isEnabled());
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    // The handler above runs inside this call. An ASSERT that fails there only leaves the lambda,
    // so the results are checked again out here.
    ASSERT_TRUE(ExecuteCommunicationTerminalSettings(terminal, kKinds, true));
    auto result = std::dynamic_pointer_cast<TCommunicationTerminalTalvoCOM>(terminal);
    ASSERT_TRUE(result);
    // OK replaces the pointer with a new object, and the stored one keeps its block size of 128.
    EXPECT_NE(result, stored); // a fresh object; the old one is untouched
    EXPECT_EQ(stored->COMBlock, 128);
    EXPECT_EQ(result->Port, QStringLiteral("COM2"));
    EXPECT_EQ(result->Speed, 115200u);
    EXPECT_EQ(result->Address, 17);
    // The block size is not carried over: the new terminal has 64 where the stored one had 128.
    EXPECT_EQ(result->COMBlock, 64);
    // The description is built as [kind] port:speed followed by the address in parentheses.
    EXPECT_EQ(result->Description(), QStringLiteral("[COM-порт] COM2:115200 (17)"));
}

TEST_F(TerminalSettingsTest, NoPortsKeepOkDisabledAndCancelKeepsTerminal)
{
    FPorts.clear();
    // A plain TCommunicationTerminal is neither offered kind, so the kind combo starts with no
    // selection.
    PCommunicationTerminal terminal = std::make_shared<TCommunicationTerminal>(); // not offered: no kind selected
    const PCommunicationTerminal before = terminal;
    OnNextModal([&](QWidget* aDialog) {
        TCommunicationTerminalSettingsForm* form = SettingsForm(aDialog);
        EXPECT_EQ(form->SettingsFrame->CommunicationTerminalComboBox->currentIndex(), -1);
        Pump(120);
        EXPECT_FALSE(form->OKButton->isEnabled());
        form->SettingsFrame->CommunicationTerminalComboBox->setFocus();
        // Home selects the first kind, the COM port. Its port list is empty because FPorts was
        // cleared, so OK stays disabled.
        QTest::keyClick(form->SettingsFrame->CommunicationTerminalComboBox, Qt::Key_Home);
        Pump(120);
        EXPECT_EQ(COMFrame(aDialog)->PortComboBox->count(), 0);
        EXPECT_FALSE(form->OKButton->isEnabled());
        // Escape rejects the dialog. The call then returns false, and the pointer still holds the
        // very same object.
        QTest::keyClick(aDialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(ExecuteCommunicationTerminalSettings(terminal, kKinds, true));
    EXPECT_EQ(terminal, before);
}

TEST_F(TerminalSettingsTest, USBFrameTechNumberAndSearch)
{
    // Two instruments on the simulated HID backend; the search lists both and takes the picked one.
    auto backend = std::make_shared<TSimHIDBackend>();
    // Each simulated instrument reports its identification as the bytes ToCp1251 gives. The number
    // in each string is what the result table shows in column 1.
    for (const char* id : {"Термометр 10000001 r1.23", "Гигрометр 10000002 r2.05"}) {
        auto device = std::make_shared<TSimInstrument>();
        device->SetIdentification(ToCp1251(QString::fromUtf8(id)));
        backend->Add({.Device = device});
    }
    // The HID backend is replaced for the whole dialog, including its search thread, and is
    // cleared again once the dialog has returned.
    SetHIDBackend(backend);
    auto stored = std::make_shared<TCommunicationTerminalTalvoUSB>();
    stored->TechNumber = QStringLiteral("12345678");
    PCommunicationTerminal terminal = stored;
    int rowCount = -1;
    QString foundName;
    OnNextModal([&](QWidget* aDialog) {
        TCommunicationTerminalSettingsForm* form = SettingsForm(aDialog);
        auto* frame = aDialog->findChild<TCommunicationTerminalTalvoUSBSettingsFrame*>();
        ASSERT_TRUE(frame && frame->isVisible());
        EXPECT_FALSE(COMFrame(aDialog)->isVisible());
        EXPECT_EQ(frame->TechNumberEdit->text(), QStringLiteral("12345678"));
        frame->TechNumberEdit->setFocus();
        // Backspace removes the last digit and the letter is refused, which leaves seven digits,
        // shown in red, with OK disabled.
        QTest::keyClick(frame->TechNumberEdit, Qt::Key_Backspace);
        QTest::keyClicks(frame->TechNumberEdit, QStringLiteral("x"));
        EXPECT_EQ(frame->TechNumberEdit->text(), QStringLiteral("1234567")); // digits only
        EXPECT_EQ(frame->TechNumberEdit->palette().color(QPalette::Text), QColor(Qt::red));
        Pump(120);
        EXPECT_FALSE(form->OKButton->isEnabled());
        // The edit holds at most eight digits: of "90" only the 9 fits, which gives a valid
        // 12345679 shown in black.
        QTest::keyClicks(frame->TechNumberEdit, QStringLiteral("90"));
        EXPECT_EQ(frame->TechNumberEdit->text(), QStringLiteral("12345679"));
        EXPECT_EQ(frame->TechNumberEdit->palette().color(QPalette::Text), QColor(Qt::black));
        Pump(120);
        EXPECT_TRUE(form->OKButton->isEnabled());
        Shot(aDialog, QStringLiteral("terminal_settings_usb"));
        // The nested handler is registered before Find is clicked. Its extra arguments name
        // aDialog and a test that picks only a window holding a QTableWidget.
        OnNextModal(
            [&](QWidget* aTable) {
                auto* grid = aTable->findChild<QTableWidget*>();
                ASSERT_TRUE(grid);
                rowCount = grid->rowCount();
                ASSERT_EQ(rowCount, 2);
                // Row 1 is the second instrument: column 1 holds its number and column 0 its name.
                EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("10000002"));
                foundName = grid->item(1, 0)->text();
                Shot(aTable, QStringLiteral("usb_search_result"));
                // Clicking the centre of the row's first cell selects that row before OK is
                // pressed.
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(1, 0)).center());
                ClickButton(aTable, QStringLiteral("OK"));
            },
            aDialog, [](QWidget* aWidget) { return aWidget->findChild<QTableWidget*>() != nullptr; });
        QTest::mouseClick(form->SettingsFrame->FindDevicesButton, Qt::LeftButton);
        // The search runs on its own thread: the frame is enabled again once its list has ended.
        EXPECT_TRUE(WaitUntil([&] { return form->SettingsFrame->isEnabled(); }));
        // The number from the picked row is copied into the edit.
        EXPECT_EQ(frame->TechNumberEdit->text(), QStringLiteral("10000002"));
        EXPECT_TRUE(form->SettingsFrame->isEnabled());
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    ASSERT_TRUE(ExecuteCommunicationTerminalSettings(terminal, kKinds, false));
    SetHIDBackend(nullptr);
    // The values gathered in the nested handler are checked here, once the dialog has returned.
    EXPECT_EQ(rowCount, 2);
    EXPECT_TRUE(foundName.startsWith(QStringLiteral("Гигрометр"))) << foundName.toStdString();
    EXPECT_EQ(terminal->Description(), QStringLiteral("[USB (HID)] 10000002"));
}

// Each test gets a pseudo-terminal served by a simulated rig behind a text framing. FPorts is
// replaced by the path of that pseudo-terminal, so the dialog offers only it.
class SerialSearchTest : public TerminalSettingsTest {
protected:
    void SetUp() override
    {
        TerminalSettingsTest::SetUp();
        FDevice = std::make_shared<TSimRigDevice>();
        FServer = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
            std::make_shared<TSimSingleLine>(FDevice), std::make_shared<TSimRecorder>()));
        QString error;
        // The server makes ttyRIG inside the temporary folder, and the error text is printed if it
        // fails to start.
        ASSERT_TRUE(FServer->Start(FDir.filePath(QStringLiteral("ttyRIG")), &error)) << error.toStdString();
        FPorts = {FDir.filePath(QStringLiteral("ttyRIG"))};
    }
    void TearDown() override
    {
        // The server is stopped first, the reverse of the order in SetUp.
        FServer.reset();
        TerminalSettingsTest::TearDown();
    }

    // Runs the dialog, starts the search; aOnProgress sees the progress window, aOnResult the table.
    void Search(const std::function<void(TProgressForm*)>& aOnProgress,
                const std::function<void(QWidget*, QTableWidget*)>& aOnResult, PCommunicationTerminal& aTerminal)
    {
        // Every capture is by reference. This is sound because all handlers run inside
        // ExecuteCommunicationTerminalSettings, before Search returns.
        OnNextModal([&](QWidget* aDialog) {
            auto* form = SettingsForm(aDialog);
            // aDialog is copied into onTable because onTable is itself copied into the progress
            // handler and called from there.
            auto onTable = [&, aDialog] {
                OnNextModal(
                    [&](QWidget* aTable) {
                        aOnResult(aTable, aTable->findChild<QTableWidget*>());
                    },
                    aDialog, [](QWidget* aWidget) { return aWidget->findChild<QTableWidget*>() != nullptr; });
            };
            // The progress window is not modal: it disables the other windows instead. A quick
            // search may have closed it before a handler waiting for it looks, so the table's
            // handler waits for it only where the test acts on the progress.
            if (aOnProgress)
                OnNextTopLevel<TProgressForm>([&, onTable](TProgressForm* aProgress) {
                    // The progress step runs first, and only then is the table handler registered,
                    // so the table is awaited after the test has acted on the progress.
                    aOnProgress(aProgress);
                    onTable();
                });
            else
                onTable();
            QTest::mouseClick(form->SettingsFrame->FindDevicesButton, Qt::LeftButton);
            // The frame is enabled again once the search has ended; the wait allows up to 60 s.
            EXPECT_TRUE(WaitUntil([&] { return form->SettingsFrame->isEnabled(); }, 60000));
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

// Only the port is set. The speed and address are left for the search's picked row to supply.
PCommunicationTerminal OnPort(const QString& aPort)
{
    auto L = std::make_shared<TCommunicationTerminalTalvoCOM>();
    L->Port = aPort;
    return L;
}

TEST_F(SerialSearchTest, FindsTheRigAtEverySpeedAndTakesThePickedRow)
{
    PCommunicationTerminal terminal = OnPort(FPorts.first());
    uint32_t pickedSpeed = 0;
    Search(nullptr,
           [&](QWidget* aTable, QTableWidget* aGrid) {
               ASSERT_TRUE(aGrid) << aTable->metaObject()->className() << " " << aTable->windowTitle().toStdString();
               // There is one row per speed tried: a pseudo-terminal answers at every speed, so
               // all eight speeds appear.
               ASSERT_EQ(aGrid->rowCount(), 8); // a pty answers at every speed
               EXPECT_EQ(aGrid->horizontalHeaderItem(3)->text(), QStringLiteral("Адрес"));
               const int row = aGrid->rowCount() - 1;
               // The last row is picked and its speed, column 2, is kept so the result can be
               // compared with it.
               pickedSpeed = aGrid->item(row, 2)->text().toUInt();
               EXPECT_EQ(aGrid->item(row, 3)->text(), QStringLiteral("1"));
               EXPECT_TRUE(aGrid->item(row, 0)->text().startsWith(QStringLiteral("Zephyr"))) << aGrid->item(row, 0)->text().toStdString();
               // OK stays disabled until a row is selected.
               EXPECT_FALSE(ButtonByText(aTable, QStringLiteral("OK"))->isEnabled());
               Shot(aTable, QStringLiteral("search_result"));
               QTest::mouseClick(aGrid->viewport(), Qt::LeftButton, {}, aGrid->visualItemRect(aGrid->item(row, 0)).center());
               ClickButton(aTable, QStringLiteral("OK"));
           },
           terminal);
    auto result = std::dynamic_pointer_cast<TCommunicationTerminalTalvoCOM>(terminal);
    ASSERT_TRUE(result);
    // The terminal takes its speed and address from the picked row, and the port stays the one it
    // was given.
    EXPECT_EQ(result->Speed, pickedSpeed);
    EXPECT_EQ(result->Address, 1);
    EXPECT_EQ(result->Port, FPorts.first());
}

TEST_F(SerialSearchTest, ConfiguredPtyIsListedThoughTheSystemDoesNot)
{
    const QString pty = FPorts.first(); // a symbolic link to a pseudo-terminal
    // The system list holds two ports, out of order, and does not include the pseudo-terminal.
    FPorts = {QStringLiteral("ttyS1"), QStringLiteral("ttyS0")};
    PCommunicationTerminal terminal = OnPort(pty);
    OnNextModal([&](QWidget* aDialog) {
        TCommunicationTerminalCOMSettingsFrame* frame = COMFrame(aDialog);
        QStringList ports;
        for (int i = 0; i < frame->PortComboBox->count(); ++i)
            ports << frame->PortComboBox->itemText(i);
        // The configured port comes first, followed by the system ports in sorted order.
        EXPECT_EQ(ports, (QStringList{pty, QStringLiteral("ttyS0"), QStringLiteral("ttyS1")}));
        EXPECT_EQ(frame->PortComboBox->currentText(), pty);
        Shot(aDialog, QStringLiteral("terminal_settings_configured_pty"));
        // Refreshing keeps offering it; picking it again with the keyboard confirms it.
        QTest::mouseClick(frame->RefreshPortsButton, Qt::LeftButton);
        // A refresh still lists three ports, so the configured one is kept.
        EXPECT_EQ(frame->PortComboBox->count(), 3);
        frame->PortComboBox->setFocus();
        // Home picks the first entry, which is the configured pseudo-terminal.
        QTest::keyClick(frame->PortComboBox, Qt::Key_Home);
        Pump(120);
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    ASSERT_TRUE(ExecuteCommunicationTerminalSettings(terminal, kKinds, true));
    auto result = std::dynamic_pointer_cast<TCommunicationTerminalTalvoCOM>(terminal);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Port, pty);
}

TEST_F(SerialSearchTest, CancelledSearchKeepsWhatItFound)
{
    // The silent addresses slow each speed down, so the cancel arrives after the first find but
    // before all eight speeds are done.
    FDevice->SetNetAddress(3); // each speed costs two silent addresses first
    PCommunicationTerminal terminal = OnPort(FPorts.first());
    int rows = -1;
    Search(
        [&](TProgressForm* aProgress) {
            // The progress label counts the finds; the cancel waits until it shows one.
            ASSERT_TRUE(WaitUntil([&] { return aProgress->LabelText().contains(QStringLiteral("[найдено: 1]")); }));
            Shot(aProgress, QStringLiteral("search_progress"));
            QTest::mouseClick(aProgress->btCancel, Qt::LeftButton);
            EXPECT_TRUE(aProgress->Cancelled());
        },
        [&](QWidget* aTable, QTableWidget* aGrid) {
            rows = aGrid->rowCount();
            // The table is cancelled and the terminal is not checked, since only the number of
            // rows kept matters here.
            ClickButton(aTable, QStringLiteral("Отмена"));
        },
        terminal);
    // The rows found before the cancel are kept, and the search stopped short of all eight speeds.
    EXPECT_GE(rows, 1);
    EXPECT_LT(rows, 8);
}
