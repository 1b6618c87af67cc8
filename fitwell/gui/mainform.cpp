// The window itself: its controls, its messages and questions, the IFitwellUi of the session,
// closing and terminating signals (how it shows the document: mainformview.cpp).
#include "mainform.h"

#include "calibchart.h"
#include "calibdocument.h"
#include "devicecontroller.h"
#include "calibcheck.h"
#include "editpointform.h"
#include "exchangeinterfacesettings.h"
#include "lighticon.h"
#include "exchangestatus.h"
#include "filedialogs.h"
#include "laboratoryactions.h"
#include "fitwellerrors.h"
#include "monitoringpanel.h"
#include "progressform.h"
#include "programinfo.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {
// Eight digits, which matches the field's maximum length and the black, complete styling in
// edTechNumberChange.
const QString kDefaultTechNumber = QStringLiteral("10000000");
} // namespace

// FDocument exists before CreateControls, because the chart and the monitoring panel attach to its
// scheme, calibration and link. The document's signals are connected only after the controls
// exist, so every slot finds its widgets.
TMainForm::TMainForm(const QStringList& aParameters)
    : FStartup(aParameters, this), FDocument(new TCalibDocument(this))
{
    // Start-up loads into its own session; the document takes what it loaded (Startup()).
    FStartup.FSession.SetUi(nullptr);
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Fitwell"));
    CreateControls();
    connect(FDocument, &TCalibDocument::UndoStateChanged, this, &TMainForm::UpdateUndoActions);
    connect(FDocument, &TCalibDocument::Edited, this, &TMainForm::CalibEdited);
    connect(FDocument, &TCalibDocument::TechNumberChanged, this, &TMainForm::TechNumberChanged);
    connect(FDocument, &TCalibDocument::NoticeGiven, this, &TMainForm::Notice);
    // The worker's progress and results, queued onto this thread in the order they were sent.
    FController = new TDeviceController(this);
    connect(FController, &TDeviceController::OperationBegun, this, &TMainForm::BeginOperation);
    connect(FController, &TDeviceController::StatusChanged, this, &TMainForm::SetOperationStatus);
    connect(FController, &TDeviceController::OperationEnded, this, &TMainForm::EndOperation);
    connect(FController, &TDeviceController::NoticeGiven, this, &TMainForm::Notice);
    // The number read from the instrument goes to the document. The document answers with
    // TechNumberChanged, which updates the field without echoing back.
    connect(FController, &TDeviceController::TechNumberRead, this,
            [this](const QString& aTechNumber) { FDocument->SetTechNumber(aTechNumber); });
    // If a close was refused while work was under way, it is retried from the event loop once the
    // worker is idle. closeEvent then finds Busy() false.
    connect(FController, &TDeviceController::Idle, this, [this] {
        if (FCloseRequested)
            QTimer::singleShot(0, this, &QWidget::close);
    });
    resize(860, 640);
    // Centres the window on the primary screen's free area. Without a screen, the position is left
    // alone.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TMainForm::~TMainForm()
{
    // The threads' reads under way are cancelled: closing never waits out a time-out.
    MonitoringPanel->StopMonitoring();
    delete FController;
    delete FProgress; // a window of its own, not a child

}

// True while this window runs a job of its own (FBusy) or while the controller reports work.
bool TMainForm::Busy() const
{
    return FBusy || FController->Busy();
}

// ------------------------------------------------------------------------------------------
// Controls

void TMainForm::CreateControls()
{
    // Alt and the underlined letter open a menu; each item has its letter too.
    auto* menuCalib = menuBar()->addMenu(QStringLiteral("&Калибровка"));
    menuCalib->setObjectName(QStringLiteral("menuCalib"));
    auto* menuEdit = menuBar()->addMenu(QStringLiteral("&Правка"));
    auto* menuSettings = menuBar()->addMenu(QStringLiteral("&Настройки"));
    miSpecialActions = menuBar()->addMenu(QStringLiteral("&Специальные действия"));
    miSpecialActions->setObjectName(QStringLiteral("miSpecialActions"));
    auto* menuHelp = menuBar()->addMenu(QStringLiteral("П&омощь"));

    // Makes a toolbar or menu action whose tool tip is its plain text and whose trigger calls the
    // given member slot on this window.
    auto action = [this](const QString& aName, const QString& aText, QStyle::StandardPixmap aIcon,
                         void (TMainForm::*aSlot)()) {
        auto* a = new QAction(style()->standardIcon(aIcon), aText, this);
        a->setObjectName(aName);
        a->setToolTip(aText);
        connect(a, &QAction::triggered, this, [this, aSlot] { (this->*aSlot)(); });
        return a;
    };
    sbDefault = action("sbDefault", "Установить значения по умолчанию", QStyle::SP_FileIcon, &TMainForm::sbDefaultClick);
    sbLoad = action("sbLoad", "Быстрая загрузка", QStyle::SP_DialogOpenButton, &TMainForm::sbLoadClick);
    sbSave = action("sbSave", "Быстрое сохранение", QStyle::SP_DialogSaveButton, &TMainForm::sbSaveClick);
    sbReadAndLoad = action("sbReadAndLoad", "Прочитать технологический номер из прибора и загрузить калибровку из файла",
                           QStyle::SP_FileDialogContentsView, &TMainForm::sbReadAndLoadClick);
    miRead = action("miRead", "Прочитать из прибора", QStyle::SP_ArrowDown, &TMainForm::miReadClick);
    miWrite = action("miWrite", "Записать в прибор", QStyle::SP_ArrowUp, &TMainForm::miWriteClick);
    miSave = action("miSave", "Сохранить в файл...", QStyle::SP_DialogSaveButton, &TMainForm::miSaveClick);
    miLoad = action("miLoad", "Загрузить из файла...", QStyle::SP_DialogOpenButton, &TMainForm::miLoadClick);
    miExportPoints = action("miExportPoints", "Экспорт точек в CSV...", QStyle::SP_FileLinkIcon,
                            &TMainForm::miExportPointsClick);
    miConnectionSettings = action("miConnectionSettings", "Связь с прибором", QStyle::SP_DriveNetIcon,
                                  &TMainForm::miConnectionSettingsClick);
    miConnectionSettings->setToolTip(QStringLiteral("Настройки связи с прибором"));
    miCreatePortableVersion = action("miCreatePortableVersion", "Создать портативную версию", QStyle::SP_DriveFDIcon,
                                     &TMainForm::miCreatePortableVersionClick);
    miManual = action("miManual", "Руководство пользователя", QStyle::SP_DialogHelpButton, &TMainForm::miManualClick);
    miAbout = action("miAbout", "О программе", QStyle::SP_MessageBoxInformation, &TMainForm::miAboutClick);
    miUndo = action("miUndo", "Отменить", QStyle::SP_ArrowBack, &TMainForm::Undo);
    miUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    miRedo = action("miRedo", "Повторить", QStyle::SP_ArrowForward, &TMainForm::Redo);
    miRedo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    miExit = new QAction(QStringLiteral("В&ыход"), this);
    miExit->setObjectName(QStringLiteral("miExit"));
    miExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(miExit, &QAction::triggered, this, &QWidget::close);
    // Ctrl+S keeps the calibration in the instrument's own file, as the tool bar's button does.
    sbSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    miSave->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    miLoad->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // Replaces the texts with versions carrying an access letter. Only the menu items get one; the
    // four toolbar-only buttons keep their plain text.
    const std::pair<QAction*, const char*> mnemonics[] = {
        {miRead, "&Прочитать из прибора"}, {miWrite, "&Записать в прибор"},  {miSave, "&Сохранить в файл..."},
        {miLoad, "За&грузить из файла..."}, {miExportPoints, "&Экспорт точек в CSV..."},
        {miUndo, "&Отменить"},              {miRedo, "П&овторить"},          {miConnectionSettings, "&Связь с прибором"},
        {miCreatePortableVersion, "&Создать портативную версию"},            {miManual, "&Руководство пользователя"},
        {miAbout, "&О программе"}};
    for (const auto& [a, text] : mnemonics)
        a->setText(QString::fromUtf8(text)); // tool tips keep the plain text

    menuCalib->addAction(miRead);
    menuCalib->addAction(miWrite);
    menuCalib->addSeparator();
    menuCalib->addAction(miSave);
    menuCalib->addAction(miLoad);
    menuCalib->addSeparator();
    menuCalib->addAction(miExportPoints);
    CreateWriteStepActions(menuCalib);
    menuCalib->addSeparator();
    menuCalib->addAction(miExit);
    menuEdit->addAction(miUndo);
    menuEdit->addAction(miRedo);
    menuSettings->addAction(miConnectionSettings);
    CreateWriteSettingsActions(menuSettings);
    // The scheme file is asked for when the dialog opens, so it follows the scheme loaded at that
    // moment.
    AddLaboratoryActions(menuSettings, this, [this] { return Scheme().FSchemeFileName; });
    miSpecialActions->addAction(miCreatePortableVersion);
    menuHelp->addAction(miManual);
    menuHelp->addAction(miAbout);

    tbMain = addToolBar(QStringLiteral("Команды"));
    tbMain->setObjectName(QStringLiteral("tbMain"));
    tbMain->setMovable(false);
    tbMain->setIconSize(QSize(24, 24));
    // The same QAction objects sit in the menus and on the toolbar, so enabling or disabling one
    // affects both places.
    for (QAction* a : {sbDefault, sbLoad, sbSave, sbReadAndLoad, miRead, miWrite, miConnectionSettings})
        tbMain->addAction(a);
    tbMain->addSeparator();
    // Technological number group.
    auto* techGroup = new QGroupBox(QStringLiteral("Технологический номер"), tbMain);
    techGroup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* techLayout = new QHBoxLayout(techGroup);
    techLayout->setContentsMargins(6, 2, 6, 2);
    edTechNumber = new QLineEdit(kDefaultTechNumber, techGroup);
    edTechNumber->setObjectName(QStringLiteral("edTechNumber"));
    edTechNumber->setMaxLength(8);
    // Allows at most eight digits. Shorter numbers are accepted but shown in red until complete.
    edTechNumber->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), edTechNumber));
    edTechNumber->setFixedWidth(110);
    imCalibExist = new QLabel(techGroup);
    imCalibExist->setObjectName(QStringLiteral("imCalibExist"));
    imCalibExist->setFixedSize(20, 20);
    // Through eventFilter, a click on the light acts like the quick load button.
    imCalibExist->installEventFilter(this);
    techLayout->addWidget(edTechNumber);
    techLayout->addWidget(imCalibExist);
    tbMain->addWidget(techGroup);
    // Every keystroke goes to the document, which signals TechNumberChanged back to refresh the
    // light.
    connect(edTechNumber, &QLineEdit::textChanged, this, [this](const QString& aText) {
        FDocument->SetTechNumber(aText); // calls TechNumberChanged
    });

    MainLayout = new QWidget(this);
    MainLayout->setObjectName(QStringLiteral("MainLayout"));
    auto* mainLayout = new QVBoxLayout(MainLayout);
    mainLayout->setContentsMargins(4, 4, 4, 0);
    tcMain = new QTabWidget(MainLayout);
    tcMain->setObjectName(QStringLiteral("tcMain"));
    tcMain->addTab(CreateCalibrationTab(), QStringLiteral("Калибровка"));
    // The tab starts grey. OnLight repaints it as the panel's state changes.
    tcMain->addTab(CreateMonitoringTab(), LightIcon(Qt::gray), QStringLiteral("Мониторинг"));
    mainLayout->addWidget(tcMain);
    setCentralWidget(MainLayout);

    lbExchangeInterfaceDescription = new QLabel(this);
    lbExchangeInterfaceDescription->setObjectName(QStringLiteral("lbExchangeInterfaceDescription"));
    lbStatus = new QLabel(this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    lbSchemeShortcomings = new QLabel(this);
    lbSchemeShortcomings->setObjectName(QStringLiteral("lbSchemeShortcomings"));
    lbSchemeShortcomings->setStyleSheet(QStringLiteral("color: #a04000;"));
    lbSchemeShortcomings->hide();
    statusBar()->addWidget(lbExchangeInterfaceDescription);
    statusBar()->addWidget(lbStatus, 1);
    statusBar()->addPermanentWidget(lbSchemeShortcomings);
    // Sets the undo and redo actions from the document's state at start-up.
    UpdateUndoActions();
}

// aDialog is a reference to the member pointer, so the first call builds and stores the dialog and
// later calls return it. The dialog is a child of the window. The native dialog is turned off only
// on the offscreen platform. The executable dialog gets its own filter; the others take the
// calibration folder and types.
QFileDialog* TMainForm::FileDialog(QFileDialog*& aDialog, const QString& aName, int aAcceptMode)
{
    // Built on first use: three file dialogs built at start-up made the window open several times slower.
    if (aDialog)
        return aDialog;
    const auto mode = QFileDialog::AcceptMode(aAcceptMode);
    aDialog = new QFileDialog(this);
    aDialog->setObjectName(aName);
    aDialog->setAcceptMode(mode);
    aDialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    aDialog->setOption(QFileDialog::DontUseNativeDialog, QGuiApplication::platformName() == QLatin1String("offscreen"));
    FitFileDialogColumns(aDialog);
    if (aDialog == sdUserVersion)
        aDialog->setNameFilter(QStringLiteral("Исполняемые файлы (*)"));
    else
        ApplyCalibFileDialogSetup(aDialog);
    return aDialog;
}

// The calibrations' folder and file types of the scheme (set by AdjustToScheme).
void TMainForm::ApplyCalibFileDialogSetup(QFileDialog* aDialog) const
{
    // Until the scheme has set a folder, the dialog keeps its defaults. The save dialog gets only
    // the first filter, so a file is saved in the scheme's main type; the open dialog gets them
    // all.
    if (FCalibFileFolder.isEmpty())
        return;
    aDialog->setDirectory(FCalibFileFolder);
    aDialog->setDefaultSuffix(FCalibFileSuffix);
    aDialog->setNameFilters(aDialog == FSaveDialog ? FCalibFileFilters.mid(0, 1) : FCalibFileFilters);
}

QFileDialog* TMainForm::OpenDialog()
{
    return FileDialog(FOpenDialog, QStringLiteral("OpenDialog"), QFileDialog::AcceptOpen);
}

QFileDialog* TMainForm::SaveDialog()
{
    return FileDialog(FSaveDialog, QStringLiteral("SaveDialog"), QFileDialog::AcceptSave);
}

QFileDialog* TMainForm::UserVersionDialog()
{
    return FileDialog(sdUserVersion, QStringLiteral("sdUserVersion"), QFileDialog::AcceptSave);
}

QWidget* TMainForm::CreateCalibrationTab()
{
    auto* tab = new QWidget;
    auto* layout = new QHBoxLayout(tab);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* splitter = new QSplitter(Qt::Horizontal, tab);
    layout->addWidget(splitter);

    auto* left = new QSplitter(Qt::Vertical, splitter);
    auto* pointsBox = new QWidget(left);
    auto* pointsLayout = new QVBoxLayout(pointsBox);
    pointsLayout->setContentsMargins(0, 0, 0, 0);
    pointsLayout->addWidget(new QLabel(QStringLiteral("Точки калибровки"), pointsBox));
    auto* pointsBar = new QToolBar(pointsBox);
    pointsBar->setIconSize(QSize(18, 18));
    auto pointAction = [this, pointsBar](const QString& aName, const QString& aText, QStyle::StandardPixmap aIcon,
                                         void (TMainForm::*aSlot)()) {
        auto* a = pointsBar->addAction(style()->standardIcon(aIcon), aText);
        a->setObjectName(aName);
        connect(a, &QAction::triggered, this, [this, aSlot] { (this->*aSlot)(); });
        return a;
    };
    sbAddPoint = pointAction("sbAddPoint", "Добавить точку", QStyle::SP_FileDialogNewFolder, &TMainForm::sbAddPointClick);
    sbEditPoint = pointAction("sbEditPoint", "Редактировать точку", QStyle::SP_FileDialogDetailedView,
                              &TMainForm::sbEditPointClick);
    sbDeletePoint = pointAction("sbDeletePoint", "Удалить точку", QStyle::SP_TrashIcon, &TMainForm::sbDeletePointClick);
    sbActivateAll = pointAction("sbActivateAll", "Активировать все точки", QStyle::SP_DialogApplyButton,
                                &TMainForm::sbActivateAllClick);
    sbDeactivateAll = pointAction("sbDeactivateAll", "Деактивировать все точки", QStyle::SP_DialogCancelButton,
                                  &TMainForm::sbDeactivateAllClick);
    pointsBar->addSeparator();
    pointsBar->addAction(miUndo);
    pointsBar->addAction(miRedo);
    pointsLayout->addWidget(pointsBar);

    sgCalibPoints = new QTableWidget(0, 4, pointsBox);
    sgCalibPoints->setObjectName(QStringLiteral("sgCalibPoints"));
    sgCalibPoints->setHorizontalHeaderLabels({QString(), QStringLiteral("X"), QStringLiteral("Y"),
                                              QStringLiteral("Отклонение")});
    sgCalibPoints->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgCalibPoints->setSelectionMode(QAbstractItemView::SingleSelection);
    sgCalibPoints->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgCalibPoints->verticalHeader()->setDefaultSectionSize(22);
    sgCalibPoints->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = sgCalibPoints->horizontalHeader();
    // The first column is a fixed 22-pixel check column. X, Y and deviation share the rest of the
    // width.
    header->setSectionResizeMode(ColActive, QHeaderView::Fixed);
    header->resizeSection(ColActive, 22);
    for (int c = ColX; c <= ColDeviation; ++c)
        header->setSectionResizeMode(c, QHeaderView::Stretch);
    header->setMinimumSectionSize(22);
    sgCalibPoints->horizontalHeaderItem(ColDeviation)->setToolTip(QStringLiteral("Y − расчётное значение по кривой"));
    connect(sgCalibPoints, &QTableWidget::cellDoubleClicked, this, &TMainForm::PointsTableDoubleClick);
    sgCalibPoints->installEventFilter(this); // Insert, Delete and Enter act on the points
    pointsLayout->addWidget(sgCalibPoints);
    left->addWidget(pointsBox);

    CalibParametersLayout = new QGroupBox(QStringLiteral("Параметры калибровки"));
    CalibParametersLayout->setObjectName(QStringLiteral("CalibParametersLayout"));
    new QFormLayout(CalibParametersLayout);
    auto* scroll = new QScrollArea(left);
    scroll->setObjectName(QStringLiteral("CalibParametersScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(CalibParametersLayout);
    left->addWidget(scroll);
    left->setStretchFactor(0, 3);
    left->setStretchFactor(1, 2);
    left->setSizes({280, 200});
    splitter->addWidget(left);

    CalibChart = new TCalibChart(splitter);
    CalibChart->Attach(&FDocument->Scheme(), &Calib());
    CalibChart->setToolTip(QStringLiteral("Ctrl + перетаскивание: переместить точку; средняя кнопка: добавить точку; "
                                          "колесо: масштаб; двойной щелчок: сбросить масштаб"));
    // The drag callbacks bracket a chart drag for the document. Only its end refreshes the points
    // table.
    CalibChart->OnDragStarted = [this](int) { FDocument->DragStarted(); };
    CalibChart->OnDragFinished = [this](int) {
        FDocument->DragFinished();
        ShowPointsChanged();
    };
    // A point added with the middle button goes through Command, like the toolbar's add.
    CalibChart->OnAddPointAt = [this](float aX, float aY) { Command([&] { AddPoint(aX, aY); }); };
    splitter->addWidget(CalibChart);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({340, 500});
    return tab;
}

QWidget* TMainForm::CreateMonitoringTab()
{
    MonitoringPanel = new TMonitoringPanel;
    MonitoringPanel->Attach(&FDocument->Scheme(), &FDocument->Link());
    MonitoringPanel->OnLight = [this](TMonitoringPanel::TLight aLight) {
        // The index is int(aLight), so these four colours must follow the order of TLight's
        // values.
        static const QColor colors[] = {Qt::gray, QColor(240, 200, 0), Qt::red, QColor(0, 180, 0)};
        tcMain->setTabIcon(tcMain->indexOf(MonitoringPanel), LightIcon(colors[int(aLight)]));
    };
    MonitoringPanel->OnGetPoint = [this](float aX, float aY) {
        // The new point takes the statistics the panel has collected at that moment.
        Command([&] { AddPoint(aX, aY, MonitoringPanel->TakenStats()); });
    };
    MonitoringPanel->OnError = [this](const std::exception& aError) { ReportException(aError); };
    MonitoringPanel->TechNumber = [this] { return FDocument->TechNumber(); };
    return MonitoringPanel;
}

void TMainForm::BeforeMonitoring()
{
    MonitoringPanel->BeforeMonitoring();
}

void TMainForm::AfterMonitoring(const std::vector<float>& aValues)
{
    MonitoringPanel->AfterMonitoring(aValues);
}

void TMainForm::MonitoringEnded(const QString& aError)
{
    MonitoringPanel->MonitoringEnded(aError);
}

void TMainForm::OpenMonitoring()
{
    tcMain->setCurrentWidget(MonitoringPanel);
    // Monitoring starts only when its button is enabled. Otherwise the tab is just brought to the
    // front.
    if (MonitoringPanel->sbMonitoring->isEnabled())
        MonitoringPanel->StartMonitoring();
}

TCalib& TMainForm::Calib()
{
    return FDocument->Calib();
}

const TQScheme& TMainForm::Scheme() const
{
    return FDocument->Scheme();
}

// ------------------------------------------------------------------------------------------
// Status, caption, messages

void TMainForm::SetStatus(const QString& aText)
{
    // Any plain status clears the flag. Only SetCalibStatus with a non-empty text marks the status
    // as being about the calibration, and CalibEdited clears only statuses so marked.
    FStatusOfCalib = false;
    lbStatus->setText(aText);
    lbStatus->setToolTip(aText); // the bar may cut a long text
    // Paints at once, without waiting for the event loop to get back to the label.
    lbStatus->repaint();
}

void TMainForm::SetCalibStatus(const QString& aText)
{
    SetStatus(aText);
    FStatusOfCalib = !aText.isEmpty();
}

void TMainForm::CalibEdited()
{
    // "Запись: OK" spoke of the calibration as it was; an edit makes it stale.
    if (FStatusOfCalib)
        SetStatus(QString());
}

void TMainForm::UpdateCaption()
{
    // For example, a changed calibration with a file reads "Калибровка -- title -- path*".
    const QString mark = Calib().FChanged ? QStringLiteral("*") : QString();
    if (!Calib().FFilePath.isEmpty())
        setWindowTitle(QStringLiteral("Калибровка -- %1 -- %2%3").arg(Scheme().GetTitle(), Calib().FFilePath, mark));
    else
        setWindowTitle(QStringLiteral("Калибровка -- %1%2").arg(Scheme().GetTitle(), mark));
}

// Message boxes go over the progress window first, then over any active modal dialog, then over
// the main window, so they are never hidden behind a modal window.
QWidget* TMainForm::DialogParent() const
{
    if (FProgress)
        return FProgress;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return const_cast<TMainForm*>(this);
}

void TMainForm::ShowMessage(const QString& aText, bool aError)
{
    // An empty text shows nothing. In quiet mode the text goes to the console and nothing waits
    // for the user.
    if (aText.isEmpty())
        return;
    if (FQuiet) {
        TConsoleUi::Print(aText);
        return;
    }
    QMessageBox box(aError ? QMessageBox::Critical : QMessageBox::Information,
                    aError ? QStringLiteral("Ошибка") : QStringLiteral("Сообщение"), aText, QMessageBox::Ok,
                    DialogParent());
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

// Quiet mode returns aDefault without showing anything. aDefault must be a QMessageBox button
// value.
int TMainForm::Ask(const QString& aText, bool aWithCancel, int aDefault)
{
    if (FQuiet)
        return aDefault;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Подтверждение"), aText,
                    QMessageBox::Yes | QMessageBox::No | (aWithCancel ? QMessageBox::Cancel : QMessageBox::NoButton),
                    DialogParent());
    box.setObjectName(QStringLiteral("QuestionBox"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    if (aWithCancel) {
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setEscapeButton(QMessageBox::No);
    }
    box.setDefaultButton(QMessageBox::StandardButton(aDefault));
    const int result = box.exec();
    // Yes and No pass through. Any other result, such as a box rejected by StopOnSignal, becomes
    // Cancel when Cancel was offered, otherwise No.
    return result == QMessageBox::Yes || result == QMessageBox::No ? result
           : aWithCancel                                           ? int(QMessageBox::Cancel)
                                                                   : int(QMessageBox::No);
}

void TMainForm::ReportException(const std::exception& aError)
{
    const QString message = ExceptionMessage(aError);
    // Empty messages and every error in terminate mode are dropped without a box.
    if (message.isEmpty() || FStartup.FTerminateMode)
        return;
    ShowMessage(message, true);
}

void TMainForm::BeginOperation(const QString& aText)
{
    SetContentEnabled(false);
    SetStatus(aText);
    if (FProgress && !aText.isEmpty())
        FProgress->UpdateIndicator(aText);
}

void TMainForm::SetOperationStatus(const QString& aText)
{
    SetStatus(aText);
    if (FProgress)
        FProgress->UpdateIndicator(aText);
}

// The content is re-enabled only when no job of this window runs. Success and terminate mode end
// here. A failure joins the text and the reason on separate lines and, during a job, waits in
// FPending instead of opening a box.
void TMainForm::EndOperation(bool aSuccess, const QString& aText, const QString& aReason)
{
    // aReason came with the session's last result. While a job runs its messages wait for its end.
    if (!FBusy)
        SetContentEnabled(true);
    SetCalibStatus(aText);
    if (aSuccess || FStartup.FTerminateMode)
        return;
    const QString message = aReason.isEmpty() ? aText : aText + QStringLiteral("\n") + aReason;
    if (FBusy)
        FPending.emplace_back(message, true);
    else
        ShowMessage(message, true);
}

// Notices follow the same rule: shown at once when idle, queued as non-errors during a job.
void TMainForm::Notice(const QString& aText)
{
    SetStatus(aText);
    if (FBusy)
        FPending.emplace_back(aText, false);
    else
        ShowMessage(aText, false);
}

void TMainForm::ShowParameterRefusal(QDoubleSpinBox* aBox, const QString& aRefusal)
{
    // A refusal paints the value red and puts the reason in the tool tip and the status bar. An
    // empty refusal clears both.
    aBox->setStyleSheet(aRefusal.isEmpty() ? QString() : QStringLiteral("QDoubleSpinBox { color: red; }"));
    aBox->setToolTip(aRefusal);
    if (!aRefusal.isEmpty())
        SetStatus(aRefusal);
}

void TMainForm::TechNumberChanged()
{
    // The blocker keeps setText from sending the number back to the document, which would loop.
    if (edTechNumber->text() != FDocument->TechNumber()) {
        const QSignalBlocker block(edTechNumber);
        edTechNumber->setText(FDocument->TechNumber());
    }
    edTechNumberChange();
}

void TMainForm::edTechNumberChange()
{
    const QString text = edTechNumber->text();
    QString file;
    try {
        // A scheme error counts as no file found.
        file = Scheme().GetAnyCalibFile(text);
    } catch (const std::exception&) {
        file.clear();
    }
    // The calibration counts as present only for a non-empty path to a regular file. This also
    // decides whether quick load is enabled.
    const bool exists = !file.isEmpty() && QFileInfo(file).isFile();
    sbLoad->setEnabled(exists);
    imCalibExist->setPixmap(LightIcon(exists ? QColor(40, 180, 60) : QColor(220, 40, 40)).pixmap(20, 20));
    imCalibExist->setProperty("calibExists", exists);
    if (exists) {
        imCalibExist->setToolTip(QStringLiteral("Файл калибровки \"%1\" существует").arg(file));
    } else {
        QString folder;
        try {
            folder = Scheme().GetCalibsFolder();
        } catch (const std::exception&) {
        }
        imCalibExist->setToolTip(QStringLiteral("Файл калибровки не найден в \"%1\"!").arg(folder));
    }
    // Red until the number has all eight digits.
    edTechNumber->setStyleSheet(text.size() == 8 ? QStringLiteral("color: black;") : QStringLiteral("color: red;"));
}

bool TMainForm::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == sgCalibPoints && aEvent->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(aEvent);
        QAction* action = nullptr;
        // Only unmodified keys, or keypad keys, are mapped. A mapped key is swallowed even when
        // its action is disabled, so the table never handles Insert, Delete or Enter itself.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            switch (key->key()) {
            case Qt::Key_Insert: action = sbAddPoint; break;
            case Qt::Key_Delete: action = sbDeletePoint; break;
            case Qt::Key_Return:
            case Qt::Key_Enter: action = sbEditPoint; break;
            default: break;
            }
        }
        if (action) {
            if (action->isEnabled())
                action->trigger();
            return true;
        }
    }
    // The click loads only when quick load and the toolbar are both enabled. It is consumed either
    // way.
    if (aWatched == imCalibExist && aEvent->type() == QEvent::MouseButtonRelease) {
        if (sbLoad->isEnabled() && tbMain->isEnabled())
            sbLoadClick();
        return true;
    }
    return QMainWindow::eventFilter(aWatched, aEvent);
}

// ------------------------------------------------------------------------------------------

void TMainForm::StopOnSignal(int aSignal)
{
    // Only the first signal acts. Later ones return here without effect.
    if (FStopSignal != 0)
        return;
    FStopSignal = aSignal;
    FController->RequestStop();
    FQuiet = true; // from now on nothing waits for an answer
    TConsoleUi::Print(QStringLiteral("Получен сигнал завершения программы (%1)").arg(aSignal));
    // Questions answer "Отмена", file dialogs nothing, also a dialog under a progress window (the
    // edit point dialog reading a value); a progress window goes with its operation.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && !qobject_cast<TProgressForm*>(dialog))
            dialog->reject();
    }
    // The close is queued, so it runs only after this handler and the rejected dialogs have
    // returned to the event loop.
    QTimer::singleShot(0, this, &QWidget::close);
}

void TMainForm::closeEvent(QCloseEvent* aEvent)
{
    // While busy, the window never closes directly. It cancels, ignores the event, and waits for
    // Idle to call close again.
    if (Busy()) {
        // Cancel the exchange, wait for the worker to end (Idle), then ask about saving.
        FCloseRequested = true;
        if (FStopSignal != 0) {
            // A write stops between frames, recorded; a silent line is cut short after a while.
            QTimer::singleShot(3000, this, &TMainForm::CancelOperation);
            aEvent->ignore();
            return;
        }
        CancelOperation();
        aEvent->ignore();
        return;
    }
    // Cleared so that a later Idle does not close the window after the user has chosen to stay.
    FCloseRequested = false;
    if (FStopSignal != 0) {
        // After a signal, an unsaved calibration is kept as a copy under the field's number and
        // nothing is asked.
        FDocument->KeepUnsavedCopy(edTechNumber->text());
        aEvent->accept();
        return;
    }
    bool allow = true;
    try {
        // PromptCalibSave decides whether to close. If it throws, the error is shown and the
        // window stays open.
        allow = PromptCalibSave();
    } catch (const std::exception& e) {
        ReportException(e);
        allow = false;
    }
    if (allow)
        aEvent->accept();
    else
        aEvent->ignore();
}
