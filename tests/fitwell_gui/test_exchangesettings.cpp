// The connection settings dialog: the kinds the scheme offers, panels and validation, values in
// and out, and the three device searches against the simulators (pty, HID, UDP).

#include "comboboxhelpers.h"
#include "exchange.h"
#include "exchangeinterfacesettings.h"
#include "pathcombobox.h"
#include "fitwelldemo.h"
#include "guifixture.h"
#include "hidbackend.h"
#include "linklock.h"
#include "progressform.h"
#include "selectfromgrid.h"
#include "serialchannel.h"
#include "serialtransport.h"
#include "simhid.h"
#include "simudp.h"
#include "textcodec.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <poll.h>
#include <unistd.h>

#include <iostream>

namespace {

using TFrame = TExchangeInterfaceSettingsFrame;

// Item texts in list order, so comparisons also check the order the combo box offers them in.
QStringList Items(QComboBox* aList) {
    QStringList items;
    for (int i = 0; i < aList->count(); ++i)
        items << aList->itemText(i);
    return items;
}

// Reads the Text colour from the edit's palette; the validation checks compare it with plain red
// or black.
QColor TextColour(QLineEdit* aEdit) {
    return aEdit->palette().color(QPalette::Text);
}

// Replaces the whole text through key events (Ctrl+A selects all, Delete clears, then typing), so
// the edit's input rules and change handlers run as they would for a user.
void Retype(QLineEdit* aEdit, const QString& aText) {
    aEdit->setFocus();
    QTest::keyClick(aEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(aEdit, Qt::Key_Delete);
    QTest::keyClicks(aEdit, aText);
}

// Returns the first shown progress window among the top-level widgets, or nullptr while none is
// shown.
TProgressForm* VisibleProgress() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* progress = qobject_cast<TProgressForm*>(w); progress && progress->isVisible())
            return progress;
    return nullptr;
}

// First push button in the window whose text matches exactly; nullptr when there is none.
QPushButton* ButtonOf(QWidget* aWindow, const QString& aText) {
    for (QPushButton* b : aWindow->findChildren<QPushButton*>())
        if (b->text() == aText)
            return b;
    return nullptr;
}

// Picks a row of the selection dialog with a real click and confirms; aRow < 0 cancels.
void PickRow(QWidget* aTable, int aRow) {
    // The selection dialog's first QTableWidget child, if it has one.
    auto* grid = aTable->findChild<QTableWidget*>();
    // A negative row, a row past the end or a missing grid all cancel: PickRow(t, 5) on a two-row
    // table presses "Отмена".
    if (aRow >= 0 && grid && aRow < grid->rowCount()) {
        // Clicks the viewport at the centre of the row's first cell, so the row is selected
        // through the view's own mouse handling.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualItemRect(grid->item(aRow, 0)).center());
        QTest::mouseClick(ButtonOf(aTable, QStringLiteral("OK")), Qt::LeftButton);
    } else {
        QTest::mouseClick(ButtonOf(aTable, QStringLiteral("Отмена")), Qt::LeftButton);
    }
}

// Each row as the texts of all its columns, with an empty string for a cell that has no item; an
// empty list when there is no grid.
QList<QStringList> GridRows(QWidget* aTable) {
    QList<QStringList> rows;
    auto* grid = aTable->findChild<QTableWidget*>();
    for (int r = 0; grid && r < grid->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < grid->columnCount(); ++c)
            row << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
        rows << row;
    }
    return rows;
}

// The horizontal header texts in column order, so a test can check both the column names and how
// many columns there are.
QStringList GridHeaders(QWidget* aTable) {
    QStringList headers;
    auto* grid = aTable->findChild<QTableWidget*>();
    for (int c = 0; grid && c < grid->columnCount(); ++c)
        headers << grid->horizontalHeaderItem(c)->text();
    return headers;
}

// Calls aCheck for the progress window every few milliseconds while it is shown.
class ProgressWatch {
public:
    // Polls every 3 ms, but only while the event loop runs (qWaitFor, a modal exec). aCheck is
    // called again on every tick for the same window, so callers keep their own flags or compare
    // with the last value to act once.
    explicit ProgressWatch(std::function<void(TProgressForm*)> aCheck) : FCheck(std::move(aCheck)) {
        FTimer.setInterval(3);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (TProgressForm* progress = VisibleProgress())
                FCheck(progress);
        });
        FTimer.start();
    }

private:
    // Declared before FTimer, so the timer is destroyed first and cannot fire into a destroyed
    // callback.
    std::function<void(TProgressForm*)> FCheck;
    QTimer FTimer;
};

// The dialog shown on its own (not modal), one pack.
class SettingsDialogTest : public FitwellGuiTest {
protected:
    // An empty aKinds list makes the frame offer every kind (see
    // ValuesInAndOutWithTheRecordsLimits). The dialog has no parent and is shown non-modal, so the
    // test drives it directly instead of through ModalWatcher.
    TFrame* Show(const std::vector<int>& aKinds = {}) {
        // The pack points at FRecord, so FRecord is the record the dialog edits; the tests check
        // that it stays unchanged before OK.
        FPack.FPExchangeInterface = &FRecord;
        FPack.FAvailableInterfaces = aKinds;
        FDialog = std::make_unique<TExchangeInterfaceSettingsForm>(nullptr);
        TFrame* frame = FDialog->AddPack(&FPack);
        FDialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(FDialog.get()));
        return frame;
    }
    // The dialog goes first because it holds the pack, which points at FRecord; the base then
    // resets the main window.
    void TearDown() override {
        FDialog.reset();
        FitwellGuiTest::TearDown();
    }
    // The OK button's enabled state is the dialog's verdict on whether every frame's input is
    // valid.
    bool OK() const { return FDialog->btOK->isEnabled(); }
    // The search runs on its own thread: the frame is enabled again once it and its list have ended.
    bool WaitForSearch(TFrame* aFrame) {
        // The frame alone is not enough: the queued action for the result list must also have run,
        // or the test would read rows before they were taken.
        return WaitFor([&] { return aFrame->isEnabled() && FModal.Pending() == 0; }, 60000);
    }

    // Declared before FPack and FDialog, so it outlives both when the fixture is destroyed in
    // reverse order.
    TExchangeInterface FRecord;
    TExchangeInterfacePack FPack;
    std::unique_ptr<TExchangeInterfaceSettingsForm> FDialog;
};

} // namespace

// --- through the window ---------------------------------------------------------------------

TEST_F(FitwellGuiTest, ConnectionDialogOffersTheSchemeKindsInAscendingOrder) {
    // One scheme variant and what the dialog should then offer.
    struct Case {
        QByteArray exchange; // the scheme's [Exchange] interface lines
        QStringList kinds;
        bool panel; // a settings panel and the search button shown
    };
    // The scheme lists udp before com, yet RS-232 is expected first, so the list follows the kind
    // order. With no interface lines, only "Отсутствует" is left.
    const Case cases[] = {
        {"Interface=udp\nInterface=com\n", {"RS-232", "Ethernet (UDP/IP)"}, true},
        {"", {"Отсутствует"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds.join(',').toStdString());
        // Each case opens a new window on its rewritten scheme; in the first pass there is no
        // window yet.
        FForm.reset();
        // Swaps the demo scheme's three interface lines for the case's lines.
        WriteScheme({{"Interface=com\nInterface=usb\nInterface=udp\n", c.exchange}});
        TMainForm* form = Open();
        ASSERT_TRUE(FStarted);
        // Queued before the click. The menu action opens the dialog modally, and the watcher's
        // timer runs this action from inside that modal loop.
        FModal.Then([&](QWidget* aDialog) {
            auto* dialog = qobject_cast<TExchangeInterfaceSettingsForm*>(aDialog);
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Настройки связи с прибором"));
            EXPECT_EQ(dialog->size(), QSize(320, 260));
            EXPECT_FALSE(dialog->tcPacks->tabBar()->isVisible()) << "one record: no tabs";
            // The first pack's frame; the dialog keeps (pack, frame) pairs.
            TFrame* frame = dialog->FExchangeInterfacePackGUIDatas.at(0).second;
            EXPECT_EQ(Items(frame->cbExchangeInterfaces), c.kinds);
            EXPECT_EQ(frame->pnCOM->isVisible(), c.panel);
            EXPECT_EQ(frame->sbFindDevices->isVisible(), c.panel);
            // With no kind chosen, the panel area takes no height at all.
            EXPECT_EQ(frame->pnPanels->height() > 0, c.panel);
            EXPECT_TRUE(dialog->btOK->isEnabled());
            SaveShot(dialog, c.panel ? "settings_com" : "settings_none");
            if (c.panel) {
                // The keyboard switches to the second kind: its panel alone.
                QTest::keyClick(frame->cbExchangeInterfaces, Qt::Key_Down);
                // Down moves from the first item, RS-232, to the second, Ethernet (UDP/IP).
                EXPECT_EQ(frame->SelectedKind(), int(ikUDP));
                EXPECT_TRUE(frame->pnUDP->isVisible());
                EXPECT_FALSE(frame->pnCOM->isVisible());
                EXPECT_TRUE(frame->sbFindDevices->isVisible());
                // Cancel in this case lets the check below confirm that nothing is saved.
                QTest::mouseClick(dialog->btCancel, Qt::LeftButton);
            } else {
                for (QWidget* panel : {frame->pnCOM, frame->pnUSB, frame->pnUDP, frame->pnWiFi,
                                       frame->pnBrokerRS, frame->pnBrokerUSB})
                    EXPECT_FALSE(panel->isVisible()) << panel->objectName().toStdString();
                // OK in this case lets the check below confirm that kind 0 is saved.
                QTest::mouseClick(dialog->btOK, Qt::LeftButton);
            }
        });
        Click(Ctl<QAction>(form, "miConnectionSettings"));
        // Every queued action has run and no modal window is left, so the dialog has closed.
        ASSERT_TRUE(WaitFor([&] { return FModal.Pending() == 0 && !QApplication::activeModalWidget(); }));
        // Cancel keeps the record and writes nothing; OK on "Отсутствует" saves kind 0.
        const QString file = form->GetExchangeInterfaceFile();
        if (c.panel) {
            // The window's own settings file is not created by a cancel.
            EXPECT_FALSE(QFileInfo::exists(file));
            // The link keeps the kind it had at start, which is the simulator's serial record.
            EXPECT_EQ(form->Document().Link().eiInterface(), int(ikCOM));
        } else {
            TExchangeInterface saved;
            // The saved file is read back under its "ExchangeInterface" section, and the window's
            // link must equal it.
            ASSERT_TRUE(saved.LoadExchangeInterface(file, QStringLiteral("ExchangeInterface")));
            EXPECT_EQ(saved.eiInterface(), int(ikNone));
            EXPECT_EQ(form->Document().Link(), saved);
        }
    }
}

TEST_F(FitwellGuiTest, SerialSearchFindsTheInstrumentAtItsSpeedAndAddressAndSavesThem) {
    TMainForm* form = Open();
    ASSERT_TRUE(FStarted);
    // From now on the instrument hears only 19200 baud, at address 12.
    FSim.FDevice->SetNetAddress(12);
    FSim.FServer->SetLineSpeed(19200);
    // Stays -1 if the label never shows address 5 during the 19200 pass.
    int barAtAddress5 = -1;
    int maxDetails = 0;
    QStringList progressTexts;
    // Records each new label text in order, notes the bar value at address 5 of the 19200 pass,
    // and saves a picture each time the found list grows.
    ProgressWatch watch([&](TProgressForm* aProgress) {
        const QString text = aProgress->LabelText();
        if (progressTexts.isEmpty() || progressTexts.last() != text)
            progressTexts << text;
        // Per-address labels carry port, speed, the address in parentheses and the found count.
        if (text.endsWith(QStringLiteral(":19200 (5) [найдено: 0]")))
            barAtAddress5 = aProgress->pbProgressBar->value();
        if (aProgress->lwDetails->count() > maxDetails) {
            maxDetails = aProgress->lwDetails->count();
            SaveShot(aProgress, "serial_search_progress");
        }
    });
    QList<QStringList> rows;
    QStringList headers;
    // First modal window: the settings dialog, still on the record's 115200, from which the search
    // is started.
    FModal.Then([&](QWidget* aDialog) {
        TFrame* frame = qobject_cast<TExchangeInterfaceSettingsForm*>(aDialog)
                            ->FExchangeInterfacePackGUIDatas.at(0)
                            .second;
        EXPECT_EQ(frame->cbCOMPorts->currentText(), FSim.FPort) << "the record's port stays offered";
        EXPECT_EQ(frame->cbCOMSpeeds->currentText(), "115200");
        QTest::mouseClick(frame->sbFindDevices, Qt::LeftButton);
    });
    // Second: the result list, opened modally over the dialog; row 0 is taken.
    FModal.Then([&](QWidget* aTable) {
        EXPECT_EQ(aTable->windowTitle(), QStringLiteral("Обнаруженные приборы"));
        headers = GridHeaders(aTable);
        rows = GridRows(aTable);
        SaveShot(aTable, "serial_search_result");
        PickRow(aTable, 0);
    });
    // Third: the settings dialog again. It counts as a new modal window for the watcher because
    // the last one it answered was the list. Here it must hold the picked speed and address.
    FModal.Then([&](QWidget* aDialog) {
        auto* dialog = qobject_cast<TExchangeInterfaceSettingsForm*>(aDialog);
        TFrame* frame = dialog->FExchangeInterfacePackGUIDatas.at(0).second;
        EXPECT_EQ(frame->cbCOMSpeeds->currentText(), "19200");
        EXPECT_EQ(frame->sbxCOMAddress->value(), 12);
        EXPECT_TRUE(frame->isEnabled());
        SaveShot(dialog, "settings_after_serial_search");
        QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    });
    Click(Ctl<QAction>(form, "miConnectionSettings"));
    ASSERT_TRUE(WaitFor([&] { return FModal.Pending() == 0 && !QApplication::activeModalWidget(); }, 60000));

    EXPECT_EQ(headers, QStringList({"Название", "Тех. номер", "Скорость", "Адрес"}));
    EXPECT_EQ(rows, QList<QStringList>({{"QRM-DEMO (r1.05)", "24681357", "19200", "12"}}));
    // 8 speeds x 128 addresses: address 5 at the fifth speed is step 4 * 128 + 4 of 1024.
    EXPECT_EQ(barAtAddress5, qRound((4 * 128 + 4) / 1024.0 * 10000));
    // Only one device answers during the whole run, so the list grows just once.
    EXPECT_EQ(maxDetails, 1) << "the found device is listed in the progress window";
    ASSERT_FALSE(progressTexts.isEmpty());
    // The first pass, at 1200, starts with none found; by the 115200 pass the 19200 hit is
    // counted.
    EXPECT_TRUE(
        progressTexts.contains(QStringLiteral("Поиск приборов на %1:1200 [найдено: 0]").arg(FSim.FPort)));
    EXPECT_TRUE(
        progressTexts.contains(QStringLiteral("Поиск приборов на %1:115200 [найдено: 1]").arg(FSim.FPort)));

    TExchangeInterface saved;
    ASSERT_TRUE(
        saved.LoadExchangeInterface(form->GetExchangeInterfaceFile(), QStringLiteral("ExchangeInterface")));
    EXPECT_EQ(saved.eiInterface(), int(ikCOM));
    EXPECT_EQ(saved.eiRS232Port, FSim.FPort);
    EXPECT_EQ(saved.eiRS232Baud(), 19200);
    EXPECT_EQ(saved.eiNetAddress(), 12);
    EXPECT_EQ(form->Document().Link(), saved);
    // The main window's link description shows the new speed.
    EXPECT_TRUE(Ctl<QLabel>(form, "lbExchangeInterfaceDescription")->text().contains(QStringLiteral("19200")))
        << Ctl<QLabel>(form, "lbExchangeInterfaceDescription")->text().toStdString();
    // A real identification read at the saved port, speed and address: the settings work and the
    // search has let go of the port.
    QString id;
    EXPECT_TRUE(
        COMIDReadWait(saved.eiRS232Port, saved.eiRS232Baud(), uint16_t(saved.eiNetAddress()), 1000, id));
    EXPECT_EQ(id, "QRM-DEMO 24681357 r1.05");
}

TEST_F(FitwellGuiTest, DemoInstrumentIsFoundOnTheSerialLineAndOnUSB) {
    // The demo instrument, with the parameters it gives the window (scheme, connection file),
    // instead of the fixture's pty simulator.
    TFitwellDemo demo;
    QString error;
    ASSERT_TRUE(demo.Start(&error)) << error.toStdString();
    FForm = std::make_unique<TMainForm>(demo.Parameters({}));
    ASSERT_TRUE(FForm->Startup());
    FForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
    // The only pack's frame of a settings dialog.
    const auto frameOf = [](QWidget* aDialog) {
        return qobject_cast<TExchangeInterfaceSettingsForm*>(aDialog)
            ->FExchangeInterfacePackGUIDatas.at(0)
            .second;
    };
    QList<QStringList> serialRows, usbRows;
    QStringList kinds;
    // The kinds are read first; the search then runs on the first kind, RS-232.
    FModal.Then([&](QWidget* aDialog) {
        kinds = Items(frameOf(aDialog)->cbExchangeInterfaces);
        QTest::mouseClick(frameOf(aDialog)->sbFindDevices, Qt::LeftButton);
    });
    FModal.Then([&](QWidget* aTable) {
        serialRows = GridRows(aTable);
        PickRow(aTable, 0);
    });
    // After the serial pick the dialog shows again; Down moves to USB (HID) and its search starts.
    FModal.Then([&](QWidget* aDialog) {
        TFrame* frame = frameOf(aDialog);
        QTest::keyClick(frame->cbExchangeInterfaces, Qt::Key_Down);
        EXPECT_TRUE(frame->pnUSB->isVisible());
        QTest::mouseClick(frame->sbFindDevices, Qt::LeftButton);
    });
    FModal.Then([&](QWidget* aTable) {
        usbRows = GridRows(aTable);
        PickRow(aTable, 0);
    });
    // The USB pick has put the demo's number into the tech-number edit.
    FModal.Then([&](QWidget* aDialog) {
        EXPECT_EQ(frameOf(aDialog)->edTechNumber->text(), QLatin1String(TFitwellDemo::TechNumber));
        SaveShot(aDialog, "demo_settings_usb");
        QTest::mouseClick(qobject_cast<TExchangeInterfaceSettingsForm*>(aDialog)->btOK, Qt::LeftButton);
    });
    Click(Ctl<QAction>(FForm.get(), "miConnectionSettings"));
    ASSERT_TRUE(WaitFor([&] { return FModal.Pending() == 0 && !QApplication::activeModalWidget(); }, 60000));
    EXPECT_EQ(kinds, QStringList({"RS-232", "USB (HID)", "Ethernet (UDP/IP)"}));
    EXPECT_EQ(serialRows, QList<QStringList>({{"QRM-DEMO (r1.05)", "24681357", "115200", "1"}}));
    EXPECT_EQ(usbRows, QList<QStringList>({{"QRM-DEMO (r1.05)", "24681357"}}));
    EXPECT_EQ(FForm->Document().Link().eiInterface(), int(ikUSB));
    EXPECT_EQ(FForm->Document().Link().eiTechNumberText(), QLatin1String(TFitwellDemo::TechNumber));
    // The window works with the instrument over USB now.
    QString id;
    // A copy of the window's link is used for an identification read, now over USB.
    TExchangeInterface usb = FForm->Document().Link();
    EXPECT_TRUE(ExchangeIDRead(usb, id));
    EXPECT_EQ(id, "QRM-DEMO 24681357 r1.05");
    // The window is destroyed before the demo stops, so it lets go of the link first.
    FForm.reset();
    demo.Stop();
}

// --- the dialog on its own ------------------------------------------------------------------

TEST_F(SettingsDialogTest, TechNumberAndAddressValidationDrivesOK) {
    // A USB record with a full eight-digit number opens on the USB panel with OK enabled.
    FRecord.seteiInterface(ikUSB);
    FRecord.seteiTechNumber(QStringLiteral("12345678"));
    TFrame* frame = Show({ikCOM, ikUSB, ikUDP, ikWiFi, ikBrokerVCP});
    ASSERT_TRUE(frame->pnUSB->isVisible());
    EXPECT_TRUE(OK());
    // The 'x' is refused, leaving seven digits: red, and OK goes off.
    Retype(frame->edTechNumber, QStringLiteral("1234567x"));
    EXPECT_EQ(frame->edTechNumber->text(), "1234567") << "digits only";
    EXPECT_EQ(TextColour(frame->edTechNumber), QColor(Qt::red));
    EXPECT_FALSE(OK());
    SaveShot(FDialog.get(), "settings_usb_short_number");
    // Only the '8' is taken, which makes eight digits: black, and OK comes back on.
    QTest::keyClicks(frame->edTechNumber, QStringLiteral("89"));
    EXPECT_EQ(frame->edTechNumber->text(), "12345678") << "at most 8 digits";
    EXPECT_EQ(TextColour(frame->edTechNumber), QColor(Qt::black));
    EXPECT_TRUE(OK());

    // Both address edits: only a whole dotted address is black and lets "OK" on.
    struct Case {
        int kind;
        QLineEdit* edit;
        QSpinBox* port;
    };
    // The same rules are checked for the UDP and the WiFi address edits.
    for (const Case& c : {Case{ikUDP, frame->edUDPAddress, frame->sbxUDPPort},
                          Case{ikWiFi, frame->edWiFiTCPAddress, frame->sbxWiFiTCPPort}}) {
        SCOPED_TRACE(c.kind);
        // Chooses the item whose tag is the kind; a negative index means that kind is not offered.
        ASSERT_GE(SelectComboItemByTag(frame->cbExchangeInterfaces, c.kind), 0);
        EXPECT_TRUE(c.edit->isVisible());
        // The port box is shown but cannot be edited for either kind.
        EXPECT_FALSE(c.port->isEnabled());
        EXPECT_EQ(frame->sbFindDevices->isVisible(), c.kind == ikUDP);
        // Three octets are not a whole address.
        Retype(c.edit, QStringLiteral("192.168.1"));
        EXPECT_EQ(TextColour(c.edit), QColor(Qt::red));
        EXPECT_FALSE(OK());
        if (c.kind == ikUDP)
            SaveShot(FDialog.get(), "settings_udp_bad_address");
        QTest::keyClicks(c.edit, QStringLiteral(".07"));
        EXPECT_EQ(TextColour(c.edit), QColor(Qt::red)) << "leading zero";
        EXPECT_FALSE(OK());
        QTest::keyClick(c.edit, Qt::Key_Backspace);
        QTest::keyClick(c.edit, Qt::Key_Backspace);
        QTest::keyClicks(c.edit, QStringLiteral("7"));
        EXPECT_EQ(c.edit->text(), "192.168.1.7");
        EXPECT_EQ(TextColour(c.edit), QColor(Qt::black));
        EXPECT_TRUE(OK());
    }

    // The USB box of a switching unit: a port and a whole number.
    ASSERT_GE(SelectComboItemByTag(frame->cbExchangeInterfaces, ikBrokerVCP), 0);
    EXPECT_TRUE(frame->pnBrokerUSB->isVisible());
    EXPECT_FALSE(frame->sbFindDevices->isVisible());
    // The port lister is swapped for one that finds nothing, so the refresh leaves the box empty.
    frame->ListPorts = [] { return QStringList{}; };
    QTest::mouseClick(frame->sbFindBrokerVCPCOMPorts, Qt::LeftButton);
    EXPECT_EQ(frame->cbBrokerVCPCOMPorts->count(), 0);
    EXPECT_FALSE(OK()) << "no port";
    // With two ports the first is selected, which is enough for OK.
    frame->ListPorts = [] { return QStringList{"ttyS0", "ttyUSB1"}; };
    QTest::mouseClick(frame->sbFindBrokerVCPCOMPorts, Qt::LeftButton);
    EXPECT_EQ(Items(frame->cbBrokerVCPCOMPorts), QStringList({"ttyS0", "ttyUSB1"}));
    EXPECT_EQ(frame->cbBrokerVCPCOMPorts->currentIndex(), 0);
    EXPECT_TRUE(OK());
    SaveShot(FDialog.get(), "settings_broker_usb");
}

TEST_F(SettingsDialogTest, ValuesInAndOutWithTheRecordsLimits) {
    FRecord.seteiInterface(ikCOM);
    FRecord.eiRS232Port = QStringLiteral("/dev/ttyGONE7"); // not present now
    // Speed index 4 shows as 19200 below.
    FRecord.seteiRS232Speed(4);
    // Address 300 fits the serial box, but the switching unit's output box stops at 16.
    FRecord.seteiNetAddress(300);
    FRecord.seteiTechNumber(QStringLiteral("87654321"));
    FRecord.seteiIPAddress(QStringLiteral("10.0.0.5"));
    FRecord.seteiIPPort(502); // unused by a serial record
    // Every case below starts from this copy, and the record itself is compared with it at the
    // end.
    const TExchangeInterface before = FRecord;
    TFrame* frame = Show();
    // With no kinds given, the list holds every kind from 0 to MaxInterfaceKind.
    EXPECT_EQ(frame->cbExchangeInterfaces->count(), MaxInterfaceKind + 1) << "no list: every kind";
    // A port the system no longer has is still shown, in both the COM and the switching unit's
    // port boxes.
    EXPECT_EQ(frame->cbCOMPorts->currentText(), "/dev/ttyGONE7");
    EXPECT_EQ(frame->cbBrokerRSCOMPorts->currentText(), "/dev/ttyGONE7");
    EXPECT_EQ(frame->cbCOMSpeeds->currentText(), "19200");
    EXPECT_EQ(frame->cbBrokerRSCOMSpeeds->currentText(), "19200");
    EXPECT_EQ(frame->sbxCOMAddress->value(), 300);
    EXPECT_EQ(frame->sbxBrokerRSOutput->value(), 16) << "outputs end at 16";
    EXPECT_EQ(frame->edTechNumber->text(), "87654321");
    EXPECT_EQ(frame->edWiFiTCPAddress->text(), "10.0.0.5");
    EXPECT_TRUE(OK());
    // Refreshing keeps the record's port among the system's.
    frame->ListPorts = [] { return QStringList{"ttyS0"}; };
    QTest::mouseClick(frame->sbFindCOMPorts, Qt::LeftButton);
    // The system's ports come first and the record's port is appended after them.
    EXPECT_EQ(Items(frame->cbCOMPorts), QStringList({"ttyS0", "/dev/ttyGONE7"}));
    // A long path (a simulator's pty, /dev/serial/by-id/...) shows whole, its text as the hint.
    const QString longPort = QStringLiteral("/tmp/test_fitwell_gui-XRTQhU/demo-instrument/ttyFIT");
    frame->ListPorts = [longPort] { return QStringList{longPort}; };
    QTest::mouseClick(frame->sbFindCOMPorts, Qt::LeftButton);
    frame->cbCOMPorts->setCurrentIndex(frame->cbCOMPorts->findText(longPort));
    // The shown text keeps the start and the end of the path and puts an ellipsis (U+2026) between
    // them.
    const QString shown = static_cast<TPathComboBox*>(frame->cbCOMPorts)->ShownText();
    EXPECT_TRUE(shown.startsWith("/tmp/") && shown.endsWith("ttyFIT") && shown.contains(QChar(0x2026)))
        << shown.toStdString();
    SaveShot(FDialog.get(), "settings_long_port");
    // The list is back to ttyS0, so the COM case reads "ttyS0". The switching unit's box was never
    // refreshed and keeps the record's port.
    frame->ListPorts = [] { return QStringList{"ttyS0"}; };
    QTest::mouseClick(frame->sbFindCOMPorts, Qt::LeftButton);

    struct Case {
        int kind;
        std::function<void(const TExchangeInterface&)> check;
    };
    // For each kind, what SetValues writes into a copy of the record.
    const Case cases[] = {
        {ikCOM,
         [](const TExchangeInterface& r) {
             EXPECT_EQ(r.eiRS232Port, "ttyS0");
             EXPECT_EQ(r.eiRS232Speed(), 4);
             EXPECT_EQ(r.eiNetAddress(), 300);
         }},
        {ikUSB,
         [](const TExchangeInterface& r) {
             EXPECT_EQ(r.eiTechNumberText(), "87654321");
             // A USB record gets PID 0xFFFF.
             EXPECT_EQ(r.eiUSBPID, 0xFFFF);
         }},
        {ikUDP,
         [](const TExchangeInterface& r) {
             EXPECT_EQ(r.eiIPAddress(), "10.0.0.5");
             EXPECT_EQ(r.eiIPPort(), 1337) << "the instruments' port, not the serial record's unused one";
         }},
        {ikBroker232,
         [](const TExchangeInterface& r) {
             EXPECT_EQ(r.eiRS232Port, "/dev/ttyGONE7");
             // The 300 is read back through the output box, which stopped it at 16.
             EXPECT_EQ(r.eiNetAddress(), 16);
         }},
        {ikBLE,
         [&](const TExchangeInterface& r) {
             EXPECT_EQ(r.eiRS232Port, before.eiRS232Port) << "other kinds set the kind only";
             EXPECT_EQ(r.eiNetAddress(), 300);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_GE(SelectComboItemByTag(frame->cbExchangeInterfaces, c.kind), 0);
        // A fresh copy for each case, so no case sees another case's values.
        TExchangeInterface out = before;
        frame->SetValues(out);
        EXPECT_EQ(out.eiInterface(), c.kind);
        c.check(out);
    }
    // SetValues wrote only into copies; the bound record changes only on OK.
    EXPECT_EQ(FRecord, before) << "nothing is written before OK";
}

TEST_F(FitwellGuiTest, SeveralRecordsAreTabsAndCancelLeavesThemAlone) {
    TExchangeInterface first, second;
    first.seteiInterface(ikCOM);
    first.eiRS232Port = FSim.FPort;
    second.seteiInterface(ikUDP);
    second.seteiIPAddress(QStringLiteral("192.168.5.9"));
    second.seteiIPPort(1400);
    const TExchangeInterface firstBefore = first, secondBefore = second;
    // Name, record, the kinds offered, and no callback.
    TExchangeInterfacePack a{QStringLiteral("Прибор 1"), &first, {ikCOM, ikUDP}, {}};
    int adjusted = 0;
    // This pack's callback counts the times it is called.
    TExchangeInterfacePack b{QStringLiteral("Прибор 2"), &second, {ikUDP}, [&](TFrame*) { ++adjusted; }};
    // Cancel first, then OK, on the same records. The cancel pass is the one that must leave
    // second as it was.
    for (const bool confirm : {false, true}) {
        // ExecuteExchangeInterfaceSettings shows the dialog modally, so the watcher answers it.
        FModal.Then([&](QWidget* aDialog) {
            auto* dialog = qobject_cast<TExchangeInterfaceSettingsForm*>(aDialog);
            ASSERT_TRUE(dialog);
            EXPECT_TRUE(dialog->tcPacks->tabBar()->isVisible());
            EXPECT_EQ(dialog->tcPacks->tabText(1), "Прибор 2");
            // The second pair holds pack b's frame.
            TFrame* frame = dialog->FExchangeInterfacePackGUIDatas.at(1).second;
            EXPECT_EQ(frame->edUDPAddress->text(), "192.168.5.9");
            EXPECT_EQ(frame->sbxUDPPort->value(), 1400) << "a UDP record keeps its port";
            dialog->tcPacks->setCurrentIndex(1);
            // An incomplete address in one frame disables OK for the whole dialog.
            Retype(frame->edUDPAddress, QStringLiteral("192.168.5."));
            EXPECT_FALSE(dialog->btOK->isEnabled()) << "one invalid frame is enough";
            QTest::keyClick(frame->edUDPAddress, Qt::Key_Return);
            EXPECT_TRUE(dialog->isVisible()) << "Enter does not confirm past a disabled OK";
            // Typing "10" completes the address as 192.168.5.10.
            QTest::keyClicks(frame->edUDPAddress, QStringLiteral("10"));
            EXPECT_TRUE(dialog->btOK->isEnabled());
            SaveShot(dialog, "settings_two_records");
            QTest::mouseClick(confirm ? dialog->btOK : dialog->btCancel, Qt::LeftButton);
        });
        // Returns true only when the dialog was confirmed.
        EXPECT_EQ(ExecuteExchangeInterfaceSettings({&a, &b}), confirm);
        // Pack a's frame was never edited, so first never changes.
        EXPECT_EQ(first, firstBefore);
        if (!confirm) {
            EXPECT_EQ(second, secondBefore);
        }
    }
    EXPECT_EQ(second.eiIPAddress(), "192.168.5.10");
    // Called twice over the two runs, once per dialog.
    EXPECT_EQ(adjusted, 2);
}

// --- searches -------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, CancelledSerialSearchEndsAtOnceKeepsTheSettingsAndFreesThePort) {
    // The pty answers at every speed; address 5 costs four silent queries per speed.
    FSim.FDevice->SetNetAddress(5);
    // The simulator's own record: its pty, 115200, address 1.
    FRecord = FSim.FEI; // 115200, address 1
    TFrame* frame = Show({ikCOM});
    size_t requestsAtCancel = 0;
    int detailsAtCancel = -1;
    QElapsedTimer sinceCancel;
    qint64 cancelToList = -1;
    ProgressWatch watch([&](TProgressForm* aProgress) {
        // At the second found entry (1200 and 2400, see the rows below), the request count and
        // time are taken and Cancel is clicked, once only.
        if (detailsAtCancel < 0 && aProgress->lwDetails->count() >= 2) {
            detailsAtCancel = aProgress->lwDetails->count();
            SaveShot(aProgress, "serial_search_cancel");
            requestsAtCancel = FSim.FRecorder->Requests().size();
            sinceCancel.start();
            QTest::mouseClick(aProgress->btCancel, Qt::LeftButton);
            // The click sets the flag at once, before the search thread has noticed it.
            EXPECT_TRUE(aProgress->Cancelled());
        }
    });
    QList<QStringList> rows;
    // Time from the cancel click to the result list.
    FModal.Then([&](QWidget* aTable) {
        cancelToList = sinceCancel.elapsed();
        rows = GridRows(aTable);
        // The list is dismissed, so the dialog's settings must stay as they were.
        PickRow(aTable, -1);
    });
    QTest::mouseClick(frame->sbFindDevices, Qt::LeftButton);
    ASSERT_TRUE(WaitForSearch(frame));
    ASSERT_EQ(FModal.Pending(), 0);
    std::cout << "cancel to result list: " << cancelToList << " ms\n";
    // The search stopped with the query in flight: at most that one request came after the click.
    EXPECT_LE(FSim.FRecorder->Requests().size(), requestsAtCancel + 1);
    // The cancel came right at the second find, so no third one was listed.
    ASSERT_EQ(detailsAtCancel, 2);
    ASSERT_EQ(rows.size(), 2) << "what was found before the cancel is offered";
    EXPECT_EQ(rows[0], QStringList({"QRM-DEMO (r1.05)", "24681357", "1200", "5"}));
    EXPECT_EQ(rows[1][2], "2400");
    // The list was cancelled: every setting as it was.
    EXPECT_EQ(frame->cbCOMSpeeds->currentText(), "115200");
    EXPECT_EQ(frame->sbxCOMAddress->value(), 1);
    EXPECT_EQ(frame->cbCOMPorts->currentText(), FSim.FPort);
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_TRUE(OK());
    // Reading the frame back gives the record unchanged.
    TExchangeInterface out = FRecord;
    frame->SetValues(out);
    EXPECT_EQ(out, FRecord);
    // The port is free for the next exchange.
    QString id;
    // Address 5 answers at 115200, so the search has released the port.
    EXPECT_TRUE(COMIDReadWait(FSim.FPort, 115200, 5, 1000, id));
}

TEST_F(SettingsDialogTest, SearchWaitingForABusyPortEndsOnCancel)
{
    FRecord = FSim.FEI;
    TFrame* frame = Show({ikCOM});
    // Another program holds the port for as long as it likes.
    auto busy = std::make_unique<LinkLock>(PortLockName(FSim.FPort));
    ASSERT_TRUE(busy->IsLocked());
    QElapsedTimer shown;
    bool cancelled = false;
    // Cancels once, 300 ms after the progress window first shows; by then the label should still
    // be on the first speed, 1200, with nothing found.
    ProgressWatch watch([&](TProgressForm* aProgress) {
        if (!shown.isValid())
            shown.start();
        if (!cancelled && shown.elapsed() > 300) {
            cancelled = true;
            EXPECT_TRUE(aProgress->LabelText().endsWith(QStringLiteral(":1200 [найдено: 0]")))
                << aProgress->LabelText().toStdString();
            QTest::mouseClick(aProgress->btCancel, Qt::LeftButton);
        }
    });
    // Stays -1 unless the result list opens.
    int rows = -1;
    FModal.Then([&](QWidget* aTable) {
        rows = int(GridRows(aTable).size());
        PickRow(aTable, -1);
    });
    QTest::mouseClick(frame->sbFindDevices, Qt::LeftButton);
    ASSERT_TRUE(WaitForSearch(frame));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(rows, 0) << "an empty list still opens";
    // No request reached the simulator while the lock was held.
    EXPECT_TRUE(FSim.FRecorder->Requests().empty()) << "nothing was sent past the other program";
    EXPECT_EQ(frame->cbCOMSpeeds->currentText(), "115200");
    // Once the lock is released the port can be used: identification at 115200, address 1.
    busy.reset();
    QString id;
    EXPECT_TRUE(COMIDReadWait(FSim.FPort, 115200, 1, 1000, id));
}

TEST_F(SettingsDialogTest, SerialSearchWithFixedSpeedAndAddressTriesOnlyThem) {
    FSim.FDevice->SetNetAddress(9);
    FRecord = FSim.FEI;
    // Index 5 is 38400, the speed the line is set to below.
    FRecord.seteiRS232Speed(5); // 38400
    FRecord.seteiNetAddress(9);
    TFrame* frame = Show({ikCOM});
    // With the speed and address boxes disabled, the search tries only the record's speed and
    // address.
    frame->cbCOMSpeeds->setEnabled(false);
    frame->sbxCOMAddress->setEnabled(false);
    FSim.FServer->SetLineSpeed(38400);
    QList<QStringList> rows;
    FModal.Then([&](QWidget* aTable) {
        rows = GridRows(aTable);
        PickRow(aTable, 0);
    });
    // The requests made so far are dropped, so only the search's requests are counted.
    FSim.FRecorder->Clear();
    QTest::mouseClick(frame->sbFindDevices, Qt::LeftButton);
    ASSERT_TRUE(WaitForSearch(frame));
    EXPECT_EQ(rows, QList<QStringList>({{"QRM-DEMO (r1.05)", "24681357", "38400", "9"}}));
    const std::vector<TSimRequest> requests = FSim.FRecorder->Requests();
    // The broadcast uses net address 0xFFFF.
    ASSERT_EQ(requests.size(), 2u) << "the broadcast and address 9";
    EXPECT_EQ(requests[0].Net, 0xFFFF);
    EXPECT_EQ(requests[1].Net, 9);
}

TEST_F(SettingsDialogTest, USBSearchListsTheAnsweringDevicesAndTakesThePickedNumber) {
    // A simulated HID backend: two devices that answer and one that stays silent.
    auto backend = std::make_shared<TSimHIDBackend>();
    for (const char* id : {"Термометр 10000001 r1.23", "Гигрометр 10000002 r2.05"}) {
        auto device = std::make_shared<TSimInstrument>();
        // The identification is given in CP1251 bytes.
        device->SetIdentification(ToCp1251(QString::fromUtf8(id)));
        backend->Add({.Device = device});
    }
    auto silent = std::make_shared<TSimInstrument>();
    silent->SetFaults({.Silent = true});
    backend->Add({.Device = silent});
    // The backend is set globally and cleared after the search, so later tests do not see it.
    SetHIDBackend(backend);
    FRecord.seteiInterface(ikUSB);
    FRecord.seteiTechNumber(QStringLiteral("12345678"));
    TFrame* frame = Show({ikCOM, ikUSB});
    QString foundName, foundNumber;
    // The frame reports the picked row's name and number through this callback.
    frame->OnFoundDeviceSelected = [&](const QString& aName, const QString& aNumber) {
        foundName = aName;
        foundNumber = aNumber;
    };
    QList<QStringList> rows;
    QStringList headers;
    FModal.Then([&](QWidget* aTable) {
        rows = GridRows(aTable);
        headers = GridHeaders(aTable);
        SaveShot(aTable, "usb_search_result");
        // The second row, the hygrometer, is picked.
        PickRow(aTable, 1);
    });
    QTest::mouseClick(frame->sbFindDevices, Qt::LeftButton);
    ASSERT_TRUE(WaitForSearch(frame));
    SetHIDBackend(nullptr);
    EXPECT_EQ(headers, QStringList({"Название", "Тех. номер"}));
    ASSERT_EQ(rows.size(), 2) << "the silent device is left out";
    EXPECT_EQ(rows[0], QStringList({"Термометр (r1.23)", "10000001"}));
    EXPECT_EQ(rows[1], QStringList({"Гигрометр (r2.05)", "10000002"}));
    EXPECT_EQ(frame->edTechNumber->text(), "10000002");
    EXPECT_EQ(foundName, "Гигрометр (r2.05)");
    EXPECT_EQ(foundNumber, "10000002");
    EXPECT_TRUE(OK());
}

TEST_F(SettingsDialogTest, UDPDiscoveryOnLoopbackShowsTheIndicatorAndTakesTheAddress) {
    auto device = std::make_shared<TSimInstrument>();
    device->SetIdentification("QRM-7 00000042 r3.01");
    // Port 0 lets the system choose a port; the frame is then pointed at server.Port().
    TSimUDPServer server(std::make_shared<TSimUDPFraming>(device, nullptr));
    QString error;
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
    FRecord.seteiInterface(ikUDP);
    TFrame* frame = Show({ikUDP});
    // Asked directly on loopback: nothing leaves this machine.
    frame->UDPDiscovery.AnyAddress = false;
    frame->UDPDiscovery.Target = QStringLiteral("127.0.0.1");
    frame->UDPDiscovery.InstrumentPort = server.Port();
    // The discovery listens for answers for 500 ms.
    frame->UDPDiscovery.ListenMs = 500;
    // Both start as the failing values, so the checks fail if the watch never saw a progress
    // window.
    bool indicator = false, cancelButton = true;
    QString text;
    ProgressWatch watch([&](TProgressForm* aProgress) {
        // A busy indicator instead of a progress bar.
        indicator = aProgress->aiAniIndicator->isVisible() && !aProgress->pbProgressBar->isVisible();
        cancelButton = aProgress->btCancel->isVisible();
        text = aProgress->LabelText();
    });
    QList<QStringList> rows;
    QStringList headers;
    FModal.Then([&](QWidget* aTable) {
        rows = GridRows(aTable);
        headers = GridHeaders(aTable);
        SaveShot(aTable, "udp_search_result");
        PickRow(aTable, 0);
    });
    QTest::mouseClick(frame->sbFindDevices, Qt::LeftButton);
    ASSERT_TRUE(WaitForSearch(frame));
    EXPECT_TRUE(indicator);
    EXPECT_FALSE(cancelButton);
    EXPECT_EQ(text, "Широковещательный UDP-запрос...");
    EXPECT_EQ(headers, QStringList({"Название", "Тех. номер", "IP-адрес"}));
    EXPECT_EQ(rows, QList<QStringList>({{"QRM-7 (r3.01)", "00000042", "127.0.0.1"}}));
    EXPECT_EQ(frame->edUDPAddress->text(), "127.0.0.1");
    EXPECT_EQ(TextColour(frame->edUDPAddress), QColor(Qt::black));
}

// --- UDP discovery as the program does it, inside a network namespace of its own ---------------

namespace {

// The path of the running test program, read from the /proc/self/exe link, so it can run itself
// again.
QString Self() {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// Fails, printing the command and its error output, on a timeout after 10 s, a crash or a non-zero
// exit code.
bool RunTool(const QString& aProgram, const QStringList& aArgs) {
    QProcess p;
    p.start(aProgram, aArgs);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::cerr << aProgram.toStdString() << " " << aArgs.join(' ').toStdString() << ": "
                  << p.readAllStandardError().toStdString() << "\n";
        return false;
    }
    return true;
}

} // namespace

TEST(ExchangeSettingsNamespace, FarSide) {
    if (qEnvironmentVariableIsEmpty("QRM_SETTINGS_FAR"))
        GTEST_SKIP() << "runs only as the far side of the namespace test";
    auto device = std::make_shared<TSimInstrument>();
    device->SetIdentification("QRM-DEMO 24681357 r1.05");
    TSimUDPServer server(std::make_shared<TSimUDPFraming>(device, nullptr));
    QString error;
    ASSERT_TRUE(
        server.Start(QStringLiteral("0.0.0.0"), UDPInstrumentPort, &error, QStringLiteral("10.78.0.2")))
        << error.toStdString();
    // The near side waits for this line before moving the veth end in.
    std::cout << "far side ready" << std::endl;
    pollfd in{0, POLLIN, 0};
    // Stays alive until stdin reaches end of file (the near side closes its write channel) or 20 s
    // have passed.
    poll(&in, 1, 20000);
}

TEST_F(SettingsDialogTest, UDPDiscoveryFindsTheInstrumentOnTheNetwork) {
    // Two roles. The outer run needs root and starts this same test again under "unshare --net"
    // with QRM_SETTINGS_NEAR set; that inner run does the actual check.
    if (qEnvironmentVariableIsEmpty("QRM_SETTINGS_NEAR")) {
        if (geteuid() != 0) {
            std::cout << "[ SKIPPED  ] discovery over a network namespace needs root; not run\n";
            GTEST_SKIP() << "not root: the broadcast runs only inside a namespace this test creates";
        }
        QProcess near;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QRM_SETTINGS_NEAR"), QStringLiteral("1"));
        near.setProcessEnvironment(env);
        near.setProcessChannelMode(QProcess::MergedChannels);
        near.start(
            QStringLiteral("unshare"),
            {QStringLiteral("--net"), Self(),
             QStringLiteral("--gtest_filter=SettingsDialogTest.UDPDiscoveryFindsTheInstrumentOnTheNetwork")});
        ASSERT_TRUE(near.waitForFinished(60000));
        const QByteArray output = near.readAll();
        EXPECT_EQ(near.exitCode(), 0) << output.toStdString();
        // The inner run must report exactly one passed test.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    // Inside: 10.78.0.1/24 on a veth whose peer is the instrument's namespace.
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
    ASSERT_TRUE(
        RunTool(QStringLiteral("ip"), {"link", "add", "fit0", "type", "veth", "peer", "name", "fit1"}));
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"addr", "add", "10.78.0.1/24", "dev", "fit0"}));
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"link", "set", "fit0", "up"}));
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"route", "add", "default", "dev", "fit0"}));
    QProcess far;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The far copy must not take the near role; it runs only FarSide, which acts on
    // QRM_SETTINGS_FAR.
    env.remove(QStringLiteral("QRM_SETTINGS_NEAR"));
    env.insert(QStringLiteral("QRM_SETTINGS_FAR"), QStringLiteral("1"));
    far.setProcessEnvironment(env);
    far.start(QStringLiteral("unshare"),
              {QStringLiteral("--net"), Self(),
               QStringLiteral("--gtest_filter=ExchangeSettingsNamespace.FarSide")});
    ASSERT_TRUE(far.waitForStarted());
    QByteArray farOut;
    // Reads stdout until the ready line shows up, waiting up to 10 s for each chunk.
    while (!farOut.contains("far side ready") && far.waitForReadyRead(10000))
        farOut += far.readAllStandardOutput();
    ASSERT_TRUE(farOut.contains("far side ready")) << farOut.toStdString();
    const QString pid = QString::number(far.processId());
    // Moves fit1 into the far side's namespace, named by its process id.
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"link", "set", "fit1", "netns", pid}));
    ASSERT_TRUE(RunTool(QStringLiteral("nsenter"),
                        {"-t", pid, "-n", "sh", "-c",
                         "ip link set lo up && ip addr add 10.78.0.2/24 dev fit1 && ip link set fit1 up"}));
    // A short pause after setting up the links, before the search starts.
    QThread::msleep(300);

    FRecord.seteiInterface(ikUDP);
    TFrame* frame = Show({ikCOM, ikUDP});
    QList<QStringList> rows;
    FModal.Then([&](QWidget* aTable) {
        rows = GridRows(aTable);
        PickRow(aTable, 0);
    });
    QTest::mouseClick(frame->sbFindDevices, Qt::LeftButton); // the program's own discovery options
    ASSERT_TRUE(WaitForSearch(frame));
    EXPECT_EQ(rows, QList<QStringList>({{"QRM-DEMO (r1.05)", "24681357", "10.78.0.2"}}));
    EXPECT_EQ(frame->edUDPAddress->text(), "10.78.0.2");
    // End of file on the far side's stdin ends its poll, so it exits.
    far.closeWriteChannel();
    far.waitForFinished(5000);
}
