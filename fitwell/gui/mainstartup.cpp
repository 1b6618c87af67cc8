// The window's start-up: scheme (with the choice among attached schemes or of a scheme file),
// connection settings, technological number and calibration, in this order, and the window's
// adjustment to the scheme.
#include "mainform.h"

#include "calibchart.h"
#include "fitwellerrors.h"
#include "manuals.h"
#include "monitoringpanel.h"
#include "programinfo.h"
#include "schemememory.h"
#include "selectfromgrid.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>

bool TMainForm::Startup()
{
    FStartup.FChooseScheme = [this](const std::vector<TQScheme>& aSchemes) {
        QList<QStringList> rows;
        for (const TQScheme& s : aSchemes)
            rows.append({s.GetTitle()});
        int selected = 0;
        if (FQuiet)
            return 0;
        if (!SelectFromGrid(QStringLiteral("Выберите схему калибровки"), {QStringLiteral("Схема калибровки")}, rows,
                            selected))
            return -1;
        return selected;
    };
    FStartup.FChooseSchemeFile = [this]() {
        if (FQuiet)
            return QString();
        const std::optional<QString> calib = FStartup.CalibFileArgument();
        // The scheme last used with this calibration's number or folder is offered, selected.
        const QString offered = calib ? TSchemeMemory().Recall(*calib) : QString();
        // Made like the window's other file dialogs (the static helper never shows off-screen).
        QFileDialog dialog(this, QStringLiteral("Выберите файл схемы калибровки"),
                           !offered.isEmpty() ? QFileInfo(offered).absolutePath()
                           : calib            ? QFileInfo(*calib).absolutePath()
                                              : QString(),
                           QStringLiteral("Файлы схем калибровки (*.otp *.ini);;Все файлы (*)"));
        dialog.setObjectName(QStringLiteral("SchemeDialog"));
        if (!offered.isEmpty())
            dialog.selectFile(offered);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::DontUseNativeDialog,
                         QGuiApplication::platformName() == QLatin1String("offscreen"));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    // What each step loaded goes to the document at once: the next step and the view read it there.
    auto takeOver = [this] { FDocument->TakeOver(FStartup.FSession); };
    try {
        try {
            FStartup.SelectScheme();
        } catch (const EAbort&) {
            return false; // the choice was cancelled: the program ends at once
        }
        FStartup.AdjustToScheme();
        takeOver();
        AdjustToScheme();
        FStartup.LoadConnectionSettings();
        takeOver();
        lbExchangeInterfaceDescription->setText(FDocument->Link().CreateDescription());
        FStartup.ApplyTechNumberSwitch();
        FStartup.LoadCalibFromCommandLine();
        takeOver();
    } catch (const std::exception& e) {
        takeOver(); // what came before the failing step (a calibration read up to a bad line)
        ReportException(e);
    }
    miManual->setVisible(!FindProgramManual(ProgramFolder(), QStringLiteral("fitwell")).isEmpty());
    Refresh();
    // Said once, here: the status line names the first gap, the mark beside it lists them all.
    const QStringList lacks = SchemeShortcomings(Scheme());
    if (!lacks.isEmpty())
        SetStatus(QStringLiteral("Схема неполна: ") + lacks.first());
    if (!FSchemeShortcomings.isEmpty() && FQuiet)
        TConsoleUi::Print(FSchemeShortcomings);
    return true;
}

void TMainForm::AdjustToScheme()
{
    CalibChart->AdjustToScheme();
    sgCalibPoints->horizontalHeaderItem(ColX)->setText(ColumnTitle(Scheme().FXName, Scheme().FXSymbol, QStringLiteral("X")));
    sgCalibPoints->horizontalHeaderItem(ColY)->setText(ColumnTitle(Scheme().FYName, Scheme().FYSymbol, QStringLiteral("Y")));
    const bool plain = !Scheme().FDecrypted;
    sbReadAndLoad->setVisible(plain);
    miSpecialActions->menuAction()->setVisible(plain);
    const bool transfer = Scheme().WriteableCalib();
    miRead->setEnabled(transfer);
    miWrite->setEnabled(transfer);
    const QStringList lacks = SchemeShortcomings(Scheme());
    for (QAction* a : {miRead, miWrite})
        a->setToolTip(transfer ? a->iconText() : a->iconText() + QStringLiteral(": ") + lacks.filter(QStringLiteral("[CalibPoints]")).value(0));
    FSchemeShortcomings = lacks.isEmpty()
                              ? QString()
                              : QStringLiteral("В схеме \"%1\" не хватает данных:\n- %2").arg(Scheme().GetTitle(), lacks.join(QStringLiteral("\n- ")));
    lbSchemeShortcomings->setText(lacks.isEmpty() ? QString() : QStringLiteral("Схема неполна (%1)").arg(lacks.size()));
    lbSchemeShortcomings->setToolTip(FSchemeShortcomings);
    lbSchemeShortcomings->setVisible(!lacks.isEmpty());
    BuildParameterPanel();

    MonitoringPanel->AdjustToScheme();

    const QString folder = Scheme().GetCalibsFolder(); // may fail: the rest of the start-up is skipped
    sbSave->setToolTip(QStringLiteral("Быстрое сохранение в \"%1\"").arg(folder));
    sbLoad->setToolTip(QStringLiteral("Быстрая загрузка из \"%1\"").arg(folder));
    QStringList filters;
    for (const QString& ext : Scheme().FCalibExtensions)
        filters << QStringLiteral("Файлы калибровки (*.%1)").arg(ext);
    FCalibFileFolder = folder;
    FCalibFileSuffix = Scheme().FCalibExtensions.value(0);
    FCalibFileFilters = filters;
    for (QFileDialog* d : {FOpenDialog, FSaveDialog})
        if (d)
            ApplyCalibFileDialogSetup(d);
}
