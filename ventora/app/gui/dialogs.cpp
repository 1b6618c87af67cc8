/*
 * Builds the program's modal dialogs and message boxes and the helpers that run them. Each helper
 * creates its form on the stack, parents and centres it on the window registered through
 * SetDialogsMainWindow, runs it with exec() and copies values back only when it was accepted. File
 * dialogs are non-native QFileDialog objects. A save dialog keeps its filter string and the
 * current default extension as dynamic properties, which its type-change handler and
 * ExecuteSaveDialog read. LoadProgramVersion reads the version record from the compiled-in
 * resources.
 */
#include "dialogs.h"

#include "filedialogrule.h"
#include "icons.h"
#include "meminifile.h"
#include "versioninfo.h"

#include <QApplication>
#include <QColorDialog>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <memory>

namespace {

// A QPointer clears itself when the main window is destroyed, so the helpers fall back to the
// active window instead of using a dead one.
QPointer<QWidget> GMainWindow;

const QString kCaption = QStringLiteral("Аэродинамическая установка Zephyr-04");

void CentreOnMainWindow(QWidget* aDialog)
{
    QWidget* LMain = GMainWindow ? GMainWindow.data() : nullptr;
    if (!LMain)
        return;
    // adjustSize first gives the dialog its layout's size, so centring uses the size it opens at:
    // a 400×200 dialog over a frame centred at (960, 540) goes to (760, 440).
    aDialog->adjustSize();
    const QPoint LCentre = LMain->frameGeometry().center();
    aDialog->move(LCentre - QPoint(aDialog->width() / 2, aDialog->height() / 2));
}

// "OK" and "Отмена" side by side, full width.
QHBoxLayout* AddButtons(QDialog* aDialog, QVBoxLayout* aLayout, bool aCancel = true, QPushButton** aOK = nullptr,
                        QPushButton** aCancelButton = nullptr)
{
    auto* LRow = new QHBoxLayout;
    auto* LOK = new QPushButton(QStringLiteral("OK"), aDialog);
    LOK->setObjectName(QStringLiteral("OKButton"));
    // As the default button, OK is the one Enter presses.
    LOK->setDefault(true);
    QObject::connect(LOK, &QPushButton::clicked, aDialog, &QDialog::accept);
    LRow->addWidget(LOK);
    if (aOK)
        *aOK = LOK;
    if (aCancel) {
        auto* LCancel = new QPushButton(QStringLiteral("Отмена"), aDialog);
        LCancel->setObjectName(QStringLiteral("CancelButton"));
        QObject::connect(LCancel, &QPushButton::clicked, aDialog, &QDialog::reject);
        LRow->addWidget(LCancel);
        if (aCancelButton)
            *aCancelButton = LCancel;
    }
    aLayout->addLayout(LRow);
    return LRow;
}

QWidget* DialogParent() { return GMainWindow ? GMainWindow.data() : QApplication::activeWindow(); }

// Refuses every address that is not a local file or the dialog's own text.
class TLocalTextBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    // Names with no scheme, such as relative image paths in a local page, pass too; any other
    // scheme, http for example, gets an empty result and nothing is fetched.
    QVariant loadResource(int aType, const QUrl& aName) override
    {
        if (!aName.isLocalFile() && !aName.scheme().isEmpty() && aName.scheme() != QLatin1String("qrc") &&
            aName.scheme() != QLatin1String("data"))
            return {};
        return QTextBrowser::loadResource(aType, aName);
    }
};

} // namespace

// The main window's destructor clears this again, so no dialog is parented to it afterwards.
void SetDialogsMainWindow(QWidget* aMainWindow) { GMainWindow = aMainWindow; }
QWidget* DialogsMainWindow() { return GMainWindow.data(); }

// --- windows -------------------------------------------------------------------------------------

TMemoForm::TMemoForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("MemoForm"));
    auto* LLayout = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    LLayout->addWidget(Memo);
    AddButtons(this, LLayout);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setMinimumSize(480, 320);
    resize(640, 320);
}

// done() is reached by OK, Cancel, Esc and the title-bar close alike, so OnClose runs however the
// memo closes.
void TMemoForm::done(int aResult)
{
    if (OnClose)
        OnClose();
    QDialog::done(aResult);
}

TWebBrowserForm::TWebBrowserForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("WebBrowserForm"));
    auto* LLayout = new QVBoxLayout(this);
    auto* LBrowser = new TLocalTextBrowser(this);
    WebBrowser = LBrowser;
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    // Clicked links are not followed; the browser only shows the page it was given.
    WebBrowser->setOpenLinks(false);
    WebBrowser->setOpenExternalLinks(false);
    LLayout->addWidget(WebBrowser);
    AddButtons(this, LLayout, true, &OKButton, &CancelButton);
    setMinimumSize(480, 320);
}

TAboutForm::TAboutForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("О программе"));
    auto* LLayout = new QVBoxLayout(this);
    AboutMemo = new QTextEdit(this);
    AboutMemo->setObjectName(QStringLiteral("AboutMemo"));
    AboutMemo->setReadOnly(true);
    AboutMemo->setLineWrapMode(QTextEdit::WidgetWidth);
    LLayout->addWidget(AboutMemo);

    // The logo strip: the maker's mark on the left, the program's icon at the right.
    auto* LStrip = new QHBoxLayout;
    auto* LLogo = new QLabel(this);
    LLogo->setPixmap(MakerLogoPixmap(48));
    auto* LIcon = new QLabel(this);
    LIcon->setPixmap(ProgramPixmap(48));
    LStrip->addWidget(LLogo);
    LStrip->addStretch();
    LStrip->addWidget(LIcon);
    LLayout->addLayout(LStrip);
    AddButtons(this, LLayout, false);
    setMinimumSize(320, 320);

    const QStringList LLines{
        VersionCaption(CurrentVersion()),
        QStringLiteral("---"),
        QStringLiteral("Программа для ЭВМ «Ventora Control» внесена в единый реестр российских программ"),
        QStringLiteral("---"),
        QStringLiteral("www.qrm-instruments.example"),
        QStringLiteral("info@qrm-instruments.example"),
        QStringLiteral("support@qrm-instruments.example"),
        QStringLiteral("+7 000 000-00-00"),
        QStringLiteral("---"),
        QStringLiteral("© QRM Instruments, 2026. Все права защищены."),
    };
    // Selecting the whole document and merging the format centres every line at once and keeps
    // each line's character format.
    AboutMemo->setPlainText(LLines.join(QLatin1Char('\n')));
    QTextCursor LCursor(AboutMemo->document());
    LCursor.select(QTextCursor::Document);
    QTextBlockFormat LFormat;
    LFormat.setAlignment(Qt::AlignHCenter);
    LCursor.mergeBlockFormat(LFormat);
}

TEditTwoNumbersForm::TEditTwoNumbersForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("EditTwoNumbersForm"));
    auto* LLayout = new QVBoxLayout(this);
    FirstLabel = new QLabel(this);
    FirstNumberBox = new QSpinBox(this);
    FirstNumberBox->setObjectName(QStringLiteral("FirstNumberBox"));
    SecondLabel = new QLabel(this);
    SecondNumberBox = new QSpinBox(this);
    SecondNumberBox->setObjectName(QStringLiteral("SecondNumberBox"));
    // QSpinBox defaults to 0..99 and would clamp setValue; the full int range shows any passed
    // value as given.
    for (QSpinBox* LBox : {FirstNumberBox, SecondNumberBox})
        LBox->setRange(INT_MIN, INT_MAX);
    LLayout->addWidget(FirstLabel);
    LLayout->addWidget(FirstNumberBox);
    LLayout->addWidget(SecondLabel);
    LLayout->addWidget(SecondNumberBox);
    AddButtons(this, LLayout);
    setMinimumSize(320, 160);
}

TPickColorForm::TPickColorForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("PickColorForm"));
    setWindowTitle(QStringLiteral("Укажите цвет"));
    auto* LLayout = new QVBoxLayout(this);
    TextLabel = new QLabel(this);
    LLayout->addWidget(TextLabel);
    ColorPanel = new QColorDialog(this);
    ColorPanel->setObjectName(QStringLiteral("ColorPanel"));
    // Qt::Widget turns the colour dialog into a child laid out inside this form; NoButtons because
    // the form's own OK and Cancel decide.
    ColorPanel->setWindowFlags(Qt::Widget);
    ColorPanel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    LLayout->addWidget(ColorPanel);
    ColorBox = new QFrame(this);
    ColorBox->setObjectName(QStringLiteral("ColorBox"));
    ColorBox->setFrameShape(QFrame::Box);
    ColorBox->setMinimumHeight(24);
    ColorBox->setAutoFillBackground(true);
    LLayout->addWidget(ColorBox);
    AddButtons(this, LLayout);
    // Every pick in the panel goes through SetColor, so the swatch and FColor follow it.
    connect(ColorPanel, &QColorDialog::currentColorChanged, this, [this](const QColor& aColor) { SetColor(aColor); });
    setMinimumSize(320, 240);
    setSizeGripEnabled(false);
}

void TPickColorForm::SetColor(const QColor& aColor)
{
    FColor = aColor.toRgb();
    FColor.setAlpha(255); // no transparency
    QPalette LPalette = ColorBox->palette();
    LPalette.setColor(QPalette::Window, FColor);
    ColorBox->setPalette(LPalette);
    // setCurrentColor emits currentColorChanged, which calls SetColor again; this comparison ends
    // that second call instead of going round once more.
    if (ColorPanel->currentColor() != FColor)
        ColorPanel->setCurrentColor(FColor);
}

TInputTimeForm::TInputTimeForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("InputTimeForm"));
    auto* LLayout = new QVBoxLayout(this);
    TextLabel = new QLabel(this);
    DateEdit = new QDateEdit(this);
    TimeEdit = new QTimeEdit(this);
    TimeEdit->setObjectName(QStringLiteral("TimeEdit"));
    TimeEdit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    LLayout->addWidget(TextLabel);
    LLayout->addWidget(DateEdit);
    LLayout->addWidget(TimeEdit);
    AddButtons(this, LLayout);
    connect(TimeEdit, &QTimeEdit::timeChanged, this, [this](QTime aTime) {
        // A negative minimum means no lower bound.
        if (FMinimalTime < 0)
            return;
        // A time below the minimum is set back to the minimum rounded to whole seconds. Example:
        // minimum 37 230 400 ms rounds to 37 230 000, i.e. 10:20:30, so entering 10:15:00 shows
        // 10:20:30. That time is still below 37 230 400, so the next signal finds LMinimum equal
        // to it and stops.
        if (static_cast<qint64>(aTime.msecsSinceStartOfDay()) < FMinimalTime) {
            const QTime LMinimum = QTime::fromMSecsSinceStartOfDay(
                static_cast<int>(RoundToWholeSeconds(FMinimalTime) % (24LL * 3600 * 1000)));
            if (LMinimum != aTime)
                TimeEdit->setTime(LMinimum);
        }
    });
    // DateEdit stays in the layout, but InputTime hides it.
    setFixedSize(320, 140);
}

// --- helpers -------------------------------------------------------------------------------------

void ShowMemo(const QString& aCaption, const QString& aText, bool aWordWrap)
{
    // On the stack: exec() blocks until the form closes, and the form is destroyed on return.
    TMemoForm LForm(DialogParent());
    LForm.setWindowTitle(aCaption);
    LForm.Memo->setLineWrapMode(aWordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    LForm.Memo->setPlainText(aText);
    CentreOnMainWindow(&LForm);
    LForm.exec();
}

bool ShowWebPage(const QString& aURL, const QString& aCaption, const QString& aOKText, const QString& aCancelText)
{
    TWebBrowserForm LForm(DialogParent());
    LForm.setWindowTitle(aCaption);
    if (!aOKText.isEmpty())
        LForm.OKButton->setText(aOKText);
    if (!aCancelText.isEmpty())
        LForm.CancelButton->setText(aCancelText);
    // fromUserInput turns a plain path into a file URL. Only local files and compiled-in resources
    // are loaded; any other address gets a notice text instead.
    const QUrl LUrl = QUrl::fromUserInput(aURL);
    if (LUrl.isLocalFile() || LUrl.scheme() == QLatin1String("qrc"))
        LForm.WebBrowser->setSource(LUrl);
    else
        LForm.WebBrowser->setPlainText(QStringLiteral("Страница %1 не может быть показана в программе.").arg(aURL));
    CentreOnMainWindow(&LForm);
    // true only when the OK button, whatever its text, accepted.
    return LForm.exec() == QDialog::Accepted;
}

void ShowAboutForm()
{
    TAboutForm LForm(DialogParent());
    CentreOnMainWindow(&LForm);
    LForm.exec();
}

bool EditTwoNumbers(const QString& aCaption, const QString& aFirstText, const QString& aSecondText, int& aFirst,
                    int& aSecond)
{
    TEditTwoNumbersForm LForm(DialogParent());
    LForm.setWindowTitle(aCaption);
    LForm.FirstLabel->setText(aFirstText);
    LForm.SecondLabel->setText(aSecondText);
    LForm.FirstNumberBox->setValue(aFirst);
    LForm.SecondNumberBox->setValue(aSecond);
    CentreOnMainWindow(&LForm);
    if (LForm.exec() != QDialog::Accepted)
        return false;
    // Values change only on OK; on Cancel the references keep what they held.
    aFirst = LForm.FirstNumberBox->value();
    aSecond = LForm.SecondNumberBox->value();
    return true;
}

bool PickColor(const QString& aText, QColor& aColor)
{
    TPickColorForm LForm(DialogParent());
    LForm.TextLabel->setText(aText);
    // The start colour also goes through SetColor, so even an unchanged colour comes back opaque.
    LForm.SetColor(aColor);
    CentreOnMainWindow(&LForm);
    if (LForm.exec() != QDialog::Accepted)
        return false;
    aColor = LForm.Color();
    return true;
}

qint64 RoundToWholeSeconds(qint64 aMilliseconds)
{
    // nearbyint uses the default rounding, to nearest with ties to even: 1500 ms gives 2000, 2500
    // ms also 2000, −1500 ms gives −2000.
    const double LSeconds = std::nearbyint(static_cast<double>(aMilliseconds) / 1000.0); // ties to even
    return static_cast<qint64>(LSeconds) * 1000;
}

bool InputTime(const QString& aCaption, const QString& aText, qint64& aMilliseconds, qint64 aMinimalTime)
{
    TInputTimeForm LForm(DialogParent());
    LForm.setWindowTitle(aCaption);
    LForm.TextLabel->setText(aText);
    LForm.DateEdit->hide();
    const qint64 LDay = 24LL * 3600 * 1000;
    // The double modulo folds any value, negative ones included, into one day: −1000 ms becomes 86
    // 399 000 (23:59:59), and 86 400 400 rounds to 86 400 000 and becomes 0.
    const qint64 LStart = ((RoundToWholeSeconds(aMilliseconds) % LDay) + LDay) % LDay;
    LForm.TimeEdit->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(LStart)));
    LForm.FMinimalTime = aMinimalTime;
    CentreOnMainWindow(&LForm);
    if (LForm.exec() != QDialog::Accepted)
        return false;
    // Only the time of day comes back; any days in the input are dropped.
    aMilliseconds = LForm.TimeEdit->time().msecsSinceStartOfDay();
    return true;
}

// --- file dialogs --------------------------------------------------------------------------------

namespace {
// Names of dynamic properties on the dialog: the extension a save adds to a bare name, and the
// filter string as given.
const char* const kDefaultExtension = "DefaultExtension";
const char* const kFilter = "QrmFilter";

QFileDialog* CreateFileDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, int aOptions,
                              bool aSave)
{
    // The returned dialog belongs to the caller; the Execute helpers hold it in a unique_ptr.
    auto* LDialog = new QFileDialog(DialogParent(), aTitle, aInitialDir);
    LDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    LDialog->setAcceptMode(aSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A save always allows a new name; an open demands an existing file only with FileMustExist.
    LDialog->setFileMode(aSave ? QFileDialog::AnyFile
                               : (aOptions & int(TFileDialogOption::FileMustExist) ? QFileDialog::ExistingFile
                                                                                    : QFileDialog::AnyFile));
    // Overwrite questions come only with OverwritePrompt.
    LDialog->setOption(QFileDialog::DontConfirmOverwrite, !(aOptions & int(TFileDialogOption::OverwritePrompt)));
    LDialog->setSizeGripEnabled(aOptions & int(TFileDialogOption::EnableSizing));
    LDialog->setNameFilters(FilterToNameFilters(aFilter));
    // Kept for the type-change handler, which asks FilterTypeExtension by index into this string.
    LDialog->setProperty(kFilter, aFilter);
    return LDialog;
}
} // namespace

QFileDialog* CreateOpenDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, int aOptions)
{
    return CreateFileDialog(aTitle, aFilter, aInitialDir, aOptions, false);
}

QFileDialog* CreateSaveDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, int aOptions)
{
    QFileDialog* LDialog = CreateFileDialog(aTitle, aFilter, aInitialDir, aOptions, true);
    LDialog->setProperty(kDefaultExtension, FilterDefaultExtension(aFilter));
    // SaveDialogOnTypeChange: the picked type's pattern gives the default extension.
    QObject::connect(LDialog, &QFileDialog::filterSelected, LDialog, [LDialog](const QString& aNameFilter) {
        // indexOf is zero-based and −1 when the text is not in the list, so after + 1 zero means
        // not found and the third filter is index 3.
        const int LIndex = static_cast<int>(LDialog->nameFilters().indexOf(aNameFilter)) + 1;
        if (LIndex > 0)
            LDialog->setProperty(kDefaultExtension,
                                 FilterTypeExtension(LDialog->property(kFilter).toString(), LIndex));
    });
    return LDialog;
}

QString SaveDialogDefaultExtension(const QFileDialog* aDialog) { return aDialog->property(kDefaultExtension).toString(); }

void ExecuteOpenDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, QString& aFileName,
                       int aOptions)
{
    std::unique_ptr<QFileDialog> LDialog(CreateOpenDialog(aTitle, aFilter, aInitialDir, aOptions));
    // Cleared first, so a cancelled or empty choice leaves an empty name.
    aFileName.clear();
    if (LDialog->exec() == QDialog::Accepted && !LDialog->selectedFiles().isEmpty())
        aFileName = LDialog->selectedFiles().constFirst();
}

void ExecuteSaveDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, QString& aFileName,
                       int aOptions)
{
    std::unique_ptr<QFileDialog> LDialog(CreateSaveDialog(aTitle, aFilter, aInitialDir, aOptions));
    aFileName.clear();
    if (LDialog->exec() == QDialog::Accepted && !LDialog->selectedFiles().isEmpty())
        aFileName = ApplyDefaultExtension(LDialog->selectedFiles().constFirst(), SaveDialogDefaultExtension(LDialog.get()));
}

// --- message boxes -------------------------------------------------------------------------------

void ShowMessage(const QString& aText) { QMessageBox::information(DialogParent(), kCaption, aText); }

void ShowError(const QString& aText) { QMessageBox::critical(DialogParent(), kCaption, aText); }

bool AskYesNo(const QString& aText)
{
    // No is the default button, so Enter does not confirm; only Yes returns true.
    return QMessageBox::warning(DialogParent(), kCaption, aText, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

void LoadProgramVersion()
{
    // Registers the resource file linked into the program, so that the resource path below can be
    // found.
    Q_INIT_RESOURCE(ventora);
    QFile LFile(QStringLiteral(":/ventora/VersionInfo"));
    // If the resource cannot be opened, the current version is left unchanged.
    if (LFile.open(QIODevice::ReadOnly))
        SetCurrentVersion(ReadVersionInfo(LFile.readAll()));
}
