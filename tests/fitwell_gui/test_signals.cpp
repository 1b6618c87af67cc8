// A terminating signal while the window is open: a write stops between frames and is recorded,
// open questions give up, unsaved edits are kept beside the file, and the window closes.
#include "guifixture.h"

#include "editpointform.h"
#include "progressform.h"
#include "stopsignals.h"

#include <QFileInfo>
#include <QTableWidget>

#include <csignal>

TEST_F(FitwellGuiTest, SignalKeepsUnsavedEditsBesideTheFileAndCloses)
{
    // The demo calibration copied where the scheme keeps calibrations, opened, then changed.
    TMainForm* form = Open({QStringLiteral("/tn:24681357")});
    const QString file = CalibsFolder() + QStringLiteral("24681357.dpcalib");
    const QByteArray original = ReadBytes(DemoCalib());
    WriteText(file, original);
    form->close();
    form = Open({QStringLiteral("/calib:") + file});
    Click(Ctl<QAction>(form, "sbDeactivateAll"), qobject_cast<QToolBar*>(Ctl<QAction>(form, "sbDeactivateAll")->parent()));
    ASSERT_TRUE(form->Calib().FChanged);

    // A question is open when the signal comes: it gives up, nothing else is asked.
    bool stopped = false;
    FModal.Then([&](QWidget*) {
        form->StopOnSignal(SIGTERM);
        stopped = true;
    });
    Click(Ctl<QAction>(form, "sbDefault")); // "Сохранить изменения?"
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }, 5000));
    EXPECT_EQ(FModal.Pending(), 0);
    EXPECT_EQ(ReadBytes(file), original) << "the file itself is not touched";
    const QString copy = CalibsFolder() + QStringLiteral("24681357.unsaved.dpcalib");
    ASSERT_TRUE(QFileInfo::exists(copy));
    TCalib kept;
    kept.Load(copy, &form->Scheme());
    ASSERT_FALSE(kept.Points.empty());
    EXPECT_EQ(kept.ActivePointsCount(), 0) << "the copy holds the edit";
}

TEST_F(FitwellGuiTest, SignalDuringAWriteStopsBetweenFramesAndRecordsIt)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    const QString log = form->Scheme().GetReportFile(QStringLiteral("24681357"));
    QFile::remove(log);
    FSim.FDevice->SetFaults(TSimFaults{.DelayMs = 150});
    // The real signal, through the handler the program installs, while the progress window shows.
    const TStopSignals stopSignals;
    QObject::connect(&stopSignals, &TStopSignals::StopRequested, form, &TMainForm::StopOnSignal);
    QTimer probe;
    bool raised = false;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* p = qobject_cast<TProgressForm*>(QApplication::activeModalWidget());
        if (p && !raised && Ctl<QLabel>(form, "lbStatus")->text().contains(QStringLiteral("Запись (Точки калибровки: 2/"))) {
            raised = true;
            ::raise(SIGTERM);
        }
    });
    probe.start(20);
    Click(Ctl<QAction>(form, "miWrite"));
    probe.stop();
    FSim.FDevice->SetFaults(TSimFaults{});
    ASSERT_TRUE(raised) << Ctl<QLabel>(form, "lbStatus")->text().toStdString();
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }, 10000)) << "the window closes once the write has stopped";
    EXPECT_TRUE(FModal.Texts.isEmpty()) << "no message box waits for an answer";
    const QString text = QString::fromUtf8(ReadBytes(log));
    EXPECT_TRUE(text.contains(QStringLiteral("Запись прервана"))) << text.toStdString();
    EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("Overall: ошибка!"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Метка времени @"))) << text.toStdString();
}

TEST_F(FitwellGuiTest, SignalWhileTheEditPointDialogReadsClosesTheWindow)
{
    // The dialog waits for a value from a silent instrument under its progress window: it gives
    // up, the read is cut short, no message waits, and the window closes.
    TMainForm* form = Open({QStringLiteral("/tn:24681357")});
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    FModal.Then([&](QWidget* aDialog) {
        auto* dialog = qobject_cast<TEditPointForm*>(aDialog);
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->sbParamX, Qt::LeftButton);
        EXPECT_TRUE(form->Busy()) << "the value is read on the worker";
        QTimer::singleShot(300, form, [form] { form->StopOnSignal(SIGTERM); });
    });
    QAction* add = Ctl<QAction>(form, "sbAddPoint");
    Click(add, qobject_cast<QToolBar*>(add->parent()));
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }, 10000));
    EXPECT_TRUE(FModal.Texts.isEmpty()) << FModal.Texts.join(" | ").toStdString();
    EXPECT_TRUE(form->Calib().Points.empty()) << "the dialog gave up";
}
