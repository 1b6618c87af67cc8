/*
 * Supplies the program's modal dialogs and message boxes. Each helper builds its form on the stack
 * with DialogParent() as parent, fills it, centres it over the registered main window and runs
 * exec(). Values are copied back only on Accepted. SetDialogsMainWindow sets the one shared
 * pointer that both parenting and centring read; until it is set, dialogs take the active window
 * as parent and keep Qt's placement. The HTML views refuse outside resources through a browser and
 * a document that override loadResource. File dialogs are Qt's own widgets, and the filter and
 * default extension are kept as dynamic properties on the dialog.
 */
#include "dialogs.h"

#include "filedialogrule.h"
#include "filedialogs.h"
#include "icons.h"
#include "meminifile.h"
#include "versioninfo.h"

#include <algorithm>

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

// A QPointer, so it becomes null when the main window is destroyed and later dialogs fall back
// instead of using a dangling pointer.
QPointer<QWidget> GMainWindow;

const QString kCaption = QStringLiteral("Аэродинамическая установка Zephyr-04");

// Without a registered main window, the dialog keeps whatever position Qt gives it.
void CentreOnMainWindow(QWidget* aDialog)
{
    QWidget* main = GMainWindow ? GMainWindow.data() : nullptr;
    if (!main)
        return;
    // A dialog given its size keeps it; the others take the size their content asks for.
    if (!aDialog->testAttribute(Qt::WA_Resized))
        aDialog->adjustSize();
    const QPoint centre = main->frameGeometry().center();
    // The centre is taken from the frame geometry, title bar included. A main frame centred at
    // (800, 450) and a 400×300 dialog put the dialog's top-left at (600, 300).
    aDialog->move(centre - QPoint(aDialog->width() / 2, aDialog->height() / 2));
}

// "OK" and "Отмена" side by side, full width.
QHBoxLayout* AddButtons(QDialog* aDialog, QVBoxLayout* aLayout, bool aCancel = true, QPushButton** aOK = nullptr,
                        QPushButton** aCancelButton = nullptr)
{
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), aDialog);
    ok->setObjectName(QStringLiteral("OKButton"));
    // OK is the default button, so Enter accepts the dialog.
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, aDialog, &QDialog::accept);
    row->addWidget(ok);
    // The optional out-parameters hand back the buttons so a caller can relabel them.
    // aCancelButton is left untouched when aCancel is false.
    if (aOK)
        *aOK = ok;
    if (aCancel) {
        auto* cancel = new QPushButton(QStringLiteral("Отмена"), aDialog);
        cancel->setObjectName(QStringLiteral("CancelButton"));
        QObject::connect(cancel, &QPushButton::clicked, aDialog, &QDialog::reject);
        row->addWidget(cancel);
        if (aCancelButton)
            *aCancelButton = cancel;
    }
    aLayout->addLayout(row);
    return row;
}

// The parent of every dialog: the registered main window, else the active window, which may be
// null.
QWidget* DialogParent() { return GMainWindow ? GMainWindow.data() : QApplication::activeWindow(); }

// Refuses every address that is not a local file or the dialog's own text.
class TLocalTextBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int aType, const QUrl& aName) override
    {
        // Any non-empty scheme other than file, qrc and data gives an empty resource. A name with
        // no scheme is relative and goes on to the base browser.
        if (!aName.isLocalFile() && !aName.scheme().isEmpty() && aName.scheme() != QLatin1String("qrc") &&
            aName.scheme() != QLatin1String("data"))
            return {};
        return QTextBrowser::loadResource(aType, aName);
    }
};

// The document of a page fetched from elsewhere: loads nothing it refers to. (A document left to
// itself reads any local file its browser declined.)
class TLoadNothingDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // Every image, stylesheet or other referenced resource comes back empty, so HTML shown through
    // ShowWebPageText draws only its own text.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

} // namespace

// Passing null, or the window being destroyed later, both send later dialogs to the active-window
// fallback.
void SetDialogsMainWindow(QWidget* aMainWindow) { GMainWindow = aMainWindow; }
QWidget* DialogsMainWindow() { return GMainWindow.data(); }

// --- windows -------------------------------------------------------------------------------------

TMemoForm::TMemoForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("MemoForm"));
    auto* layout = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    layout->addWidget(Memo);
    AddButtons(this, layout);
    // The memo can be maximised and resized down to 480×320; it opens at 640×320.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setMinimumSize(480, 320);
    resize(640, 320);
}

// OnClose runs on every path that ends through done: OK, Отмена, Esc and the close box all reach
// it via accept or reject.
void TMemoForm::done(int aResult)
{
    if (OnClose)
        OnClose();
    QDialog::done(aResult);
}

TWebBrowserForm::TWebBrowserForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("WebBrowserForm"));
    auto* layout = new QVBoxLayout(this);
    // The browser is kept as the base type in WebBrowser. With both link options off, clicking a
    // link does not navigate anywhere.
    auto* browser = new TLocalTextBrowser(this);
    WebBrowser = browser;
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    WebBrowser->setOpenLinks(false);
    WebBrowser->setOpenExternalLinks(false);
    layout->addWidget(WebBrowser);
    // OKButton and CancelButton receive the created buttons so SetWebPageTexts can relabel them.
    AddButtons(this, layout, true, &OKButton, &CancelButton);
    setMinimumSize(480, 320);
}

TAboutForm::TAboutForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("О программе"));
    auto* layout = new QVBoxLayout(this);
    AboutMemo = new QTextEdit(this);
    AboutMemo->setObjectName(QStringLiteral("AboutMemo"));
    AboutMemo->setReadOnly(true);
    AboutMemo->setLineWrapMode(QTextEdit::WidgetWidth);
    layout->addWidget(AboutMemo);

    // The logo strip: the maker's mark on the left, the program's icon at the right.
    auto* strip = new QHBoxLayout;
    auto* logo = new QLabel(this);
    logo->setPixmap(MakerLogoPixmap(48));
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramPixmap(48));
    strip->addWidget(logo);
    strip->addStretch();
    strip->addWidget(icon);
    layout->addLayout(strip);
    // Only OK here, since the about window has nothing to cancel.
    AddButtons(this, layout, false);
    setMinimumSize(320, 320);

    const QStringList lines{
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
    AboutMemo->setPlainText(lines.join(QLatin1Char('\n')));
    // Selecting the whole document and merging one block format centres every line at once, and
    // merging keeps each block's other formatting.
    QTextCursor cursor(AboutMemo->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setAlignment(Qt::AlignHCenter);
    cursor.mergeBlockFormat(format);
}

TEditTwoNumbersForm::TEditTwoNumbersForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("EditTwoNumbersForm"));
    auto* layout = new QVBoxLayout(this);
    FirstLabel = new QLabel(this);
    FirstNumberBox = new QSpinBox(this);
    FirstNumberBox->setObjectName(QStringLiteral("FirstNumberBox"));
    SecondLabel = new QLabel(this);
    SecondNumberBox = new QSpinBox(this);
    SecondNumberBox->setObjectName(QStringLiteral("SecondNumberBox"));
    // The full int range stops the boxes from clamping the value passed in; QSpinBox's default
    // 0–99 range would cut 150 down to 99.
    for (QSpinBox* box : {FirstNumberBox, SecondNumberBox})
        box->setRange(INT_MIN, INT_MAX);
    layout->addWidget(FirstLabel);
    layout->addWidget(FirstNumberBox);
    layout->addWidget(SecondLabel);
    layout->addWidget(SecondNumberBox);
    AddButtons(this, layout);
    setMinimumSize(320, 160);
}

TPickColorForm::TPickColorForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("PickColorForm"));
    setWindowTitle(QStringLiteral("Укажите цвет"));
    auto* layout = new QVBoxLayout(this);
    TextLabel = new QLabel(this);
    layout->addWidget(TextLabel);
    ColorPanel = new QColorDialog(this);
    ColorPanel->setObjectName(QStringLiteral("ColorPanel"));
    // Qt::Widget embeds the colour dialog as a child of this form rather than a separate window.
    // NoButtons leaves OK and cancel to the form's own row.
    ColorPanel->setWindowFlags(Qt::Widget);
    ColorPanel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    layout->addWidget(ColorPanel);
    ColorBox = new QFrame(this);
    ColorBox->setObjectName(QStringLiteral("ColorBox"));
    ColorBox->setFrameShape(QFrame::Box);
    ColorBox->setMinimumHeight(24);
    ColorBox->setAutoFillBackground(true);
    layout->addWidget(ColorBox);
    AddButtons(this, layout);
    // Every change in the panel goes through SetColor, which keeps the preview box and FColor in
    // step.
    connect(ColorPanel, &QColorDialog::currentColorChanged, this, [this](const QColor& aColor) { SetColor(aColor); });
    setMinimumSize(320, 240);
    setSizeGripEnabled(false);
}

void TPickColorForm::SetColor(const QColor& aColor)
{
    // The colour is converted to RGB and made opaque, so an HSV colour with alpha 100 comes back
    // as its RGB form with alpha 255.
    FColor = aColor.toRgb();
    FColor.setAlpha(255); // no transparency
    QPalette palette = ColorBox->palette();
    palette.setColor(QPalette::Window, FColor);
    ColorBox->setPalette(palette);
    // setCurrentColor emits currentColorChanged, which calls SetColor again. Pushing the colour
    // only when it differs ends that round trip after one pass.
    if (ColorPanel->currentColor() != FColor)
        ColorPanel->setCurrentColor(FColor);
}

TInputTimeForm::TInputTimeForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("InputTimeForm"));
    auto* layout = new QVBoxLayout(this);
    TextLabel = new QLabel(this);
    TextLabel->setWordWrap(true); // a long prompt wraps instead of losing its end
    TextLabel->setObjectName(QStringLiteral("TextLabel"));
    DateEdit = new QDateEdit(this);
    TimeEdit = new QTimeEdit(this);
    TimeEdit->setObjectName(QStringLiteral("TimeEdit"));
    TimeEdit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    layout->addWidget(TextLabel);
    layout->addWidget(DateEdit);
    layout->addWidget(TimeEdit);
    AddButtons(this, layout);
    connect(TimeEdit, &QTimeEdit::timeChanged, this, [this](QTime aTime) {
        // A negative FMinimalTime turns the floor off.
        if (FMinimalTime < 0)
            return;
        // A time of day below the floor is raised to the floor, rounded to whole seconds and
        // wrapped into one day. A floor of 3 725 400 ms rounds to 3 725 000 (01:02:05), so
        // 01:00:00 becomes 01:02:05.
        if (static_cast<qint64>(aTime.msecsSinceStartOfDay()) < FMinimalTime) {
            const QTime minimum = QTime::fromMSecsSinceStartOfDay(
                static_cast<int>(RoundToWholeSeconds(FMinimalTime) % (24LL * 3600 * 1000)));
            // 01:02:05 itself is still below the unrounded floor of 3 725 400, but it equals the
            // rounded minimum, so it is left as is.
            if (minimum != aTime)
                TimeEdit->setTime(minimum);
        }
    });
    // The fixed width of 320 matches the heightForWidth(320) used by InputTime to size the height.
    setFixedWidth(320);
}

// --- helpers -------------------------------------------------------------------------------------

void ShowMemo(const QString& aCaption, const QString& aText, bool aWordWrap)
{
    TMemoForm form(DialogParent());
    form.setWindowTitle(aCaption);
    // Without wrapping, long lines scroll sideways instead of breaking.
    form.Memo->setLineWrapMode(aWordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    form.Memo->setPlainText(aText);
    CentreOnMainWindow(&form);
    form.exec();
}

namespace {
void SetWebPageTexts(TWebBrowserForm& aForm, const QString& aCaption, const QString& aOKText, const QString& aCancelText)
{
    aForm.setWindowTitle(aCaption);
    if (!aOKText.isEmpty())
        aForm.OKButton->setText(aOKText);
    if (!aCancelText.isEmpty())
        aForm.CancelButton->setText(aCancelText);
}
} // namespace

bool ShowWebPageText(const QString& aHtml, const QString& aCaption, const QString& aOKText, const QString& aCancelText)
{
    TWebBrowserForm form(DialogParent());
    SetWebPageTexts(form, aCaption, aOKText, aCancelText);
    // The document is parented to the browser, so it is deleted with it. It is installed before
    // setHtml so that every resource the page asks for goes to TLoadNothingDocument.
    form.WebBrowser->setDocument(new TLoadNothingDocument(form.WebBrowser));
    form.WebBrowser->setHtml(aHtml);
    CentreOnMainWindow(&form);
    return form.exec() == QDialog::Accepted;
}

bool ShowWebPage(const QString& aURL, const QString& aCaption, const QString& aOKText, const QString& aCancelText)
{
    TWebBrowserForm form(DialogParent());
    SetWebPageTexts(form, aCaption, aOKText, aCancelText);
    // fromUserInput turns a plain path into a file URL. Only local files and qrc resources are
    // loaded; any other address shows a line naming it.
    const QUrl url = QUrl::fromUserInput(aURL);
    if (url.isLocalFile() || url.scheme() == QLatin1String("qrc"))
        form.WebBrowser->setSource(url);
    else
        form.WebBrowser->setPlainText(QStringLiteral("Страница %1 не может быть показана в программе.").arg(aURL));
    CentreOnMainWindow(&form);
    return form.exec() == QDialog::Accepted;
}

void ShowAboutForm()
{
    TAboutForm form(DialogParent());
    CentreOnMainWindow(&form);
    form.exec();
}

bool EditTwoNumbers(const QString& aCaption, const QString& aFirstText, const QString& aSecondText, int& aFirst,
                    int& aSecond)
{
    TEditTwoNumbersForm form(DialogParent());
    form.setWindowTitle(aCaption);
    form.FirstLabel->setText(aFirstText);
    form.SecondLabel->setText(aSecondText);
    form.FirstNumberBox->setValue(aFirst);
    form.SecondNumberBox->setValue(aSecond);
    CentreOnMainWindow(&form);
    if (form.exec() != QDialog::Accepted)
        return false;
    aFirst = form.FirstNumberBox->value();
    aSecond = form.SecondNumberBox->value();
    return true;
}

bool PickColor(const QString& aText, QColor& aColor)
{
    TPickColorForm form(DialogParent());
    form.TextLabel->setText(aText);
    form.SetColor(aColor);
    CentreOnMainWindow(&form);
    if (form.exec() != QDialog::Accepted)
        return false;
    aColor = form.Color();
    return true;
}

qint64 RoundToWholeSeconds(qint64 aMilliseconds)
{
    // nearbyint in the default rounding mode sends halves to the even second: 1500 and 2500 ms
    // both give 2000, and 3500 gives 4000. Negative values round the same way.
    const double seconds = std::nearbyint(static_cast<double>(aMilliseconds) / 1000.0); // ties to even
    return static_cast<qint64>(seconds) * 1000;
}

bool InputTime(const QString& aCaption, const QString& aText, qint64& aMilliseconds, qint64 aMinimalTime)
{
    TInputTimeForm form(DialogParent());
    form.setWindowTitle(aCaption);
    form.TextLabel->setText(aText);
    form.DateEdit->hide();
    // The height is the layout's height at the fixed width of 320, with 140 as the floor, so a
    // wrapped prompt shows in full now that the date field is hidden.
    form.setFixedHeight(std::max(140, form.layout()->heightForWidth(320))); // every line of the prompt
    const qint64 day = 24LL * 3600 * 1000;
    // Adding a day before the second modulo brings negative values into one day. -1000 ms gives 86
    // 399 000 (23:59:59), and 90 000 000 gives 3 600 000 (01:00:00).
    const qint64 start = ((RoundToWholeSeconds(aMilliseconds) % day) + day) % day;
    form.TimeEdit->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(start)));
    form.FMinimalTime = aMinimalTime;
    CentreOnMainWindow(&form);
    if (form.exec() != QDialog::Accepted)
        return false;
    // Only the time of day comes back, so whatever date part the caller's value carried is
    // dropped.
    aMilliseconds = form.TimeEdit->time().msecsSinceStartOfDay();
    return true;
}

// --- file dialogs --------------------------------------------------------------------------------

namespace {
// Names of the dialog's dynamic properties: the save dialog's current default extension and the
// filter string the dialog was built from.
const char* const kDefaultExtension = "DefaultExtension";
const char* const kFilter = "QrmFilter";

QFileDialog* CreateFileDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, int aOptions,
                              bool aSave)
{
    auto* dialog = new QFileDialog(DialogParent(), aTitle, aInitialDir);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(aSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Save dialogs accept any name. Open dialogs insist on an existing file only with
    // FileMustExist.
    dialog->setFileMode(aSave ? QFileDialog::AnyFile
                               : (aOptions & int(TFileDialogOption::FileMustExist) ? QFileDialog::ExistingFile
                                                                                    : QFileDialog::AnyFile));
    // Qt's overwrite question appears only when OverwritePrompt is set.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !(aOptions & int(TFileDialogOption::OverwritePrompt)));
    dialog->setSizeGripEnabled(aOptions & int(TFileDialogOption::EnableSizing));
    dialog->setNameFilters(FilterToNameFilters(aFilter));
    // The raw filter is kept on the dialog so the filterSelected handler can look up the chosen
    // type's extension.
    dialog->setProperty(kFilter, aFilter);
    FitFileDialogColumns(dialog);
    return dialog;
}
} // namespace

QFileDialog* CreateOpenDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, int aOptions)
{
    return CreateFileDialog(aTitle, aFilter, aInitialDir, aOptions, false);
}

QFileDialog* CreateSaveDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, int aOptions)
{
    QFileDialog* dialog = CreateFileDialog(aTitle, aFilter, aInitialDir, aOptions, true);
    dialog->setProperty(kDefaultExtension, FilterDefaultExtension(aFilter));
    // SaveDialogOnTypeChange: the picked type's pattern gives the default extension.
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& aNameFilter) {
        // nameFilters is 0-based, and +1 gives the 1-based type number: picking the second type
        // passes 2. An unknown filter gives -1 + 1 = 0 and is ignored.
        const int index = static_cast<int>(dialog->nameFilters().indexOf(aNameFilter)) + 1;
        if (index > 0)
            dialog->setProperty(kDefaultExtension,
                                 FilterTypeExtension(dialog->property(kFilter).toString(), index));
    });
    return dialog;
}

QString SaveDialogDefaultExtension(const QFileDialog* aDialog) { return aDialog->property(kDefaultExtension).toString(); }

void ExecuteOpenDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, QString& aFileName,
                       int aOptions)
{
    std::unique_ptr<QFileDialog> dialog(CreateOpenDialog(aTitle, aFilter, aInitialDir, aOptions));
    // Cleared first, so an empty name tells the caller the dialog was cancelled.
    aFileName.clear();
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        aFileName = dialog->selectedFiles().constFirst();
}

void ExecuteSaveDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, QString& aFileName,
                       int aOptions)
{
    std::unique_ptr<QFileDialog> dialog(CreateSaveDialog(aTitle, aFilter, aInitialDir, aOptions));
    aFileName.clear();
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        aFileName = ApplyDefaultExtension(dialog->selectedFiles().constFirst(), SaveDialogDefaultExtension(dialog.get()));
}

// --- message boxes -------------------------------------------------------------------------------

void ShowMessage(const QString& aText) { QMessageBox::information(DialogParent(), kCaption, aText); }

void ShowError(const QString& aText) { QMessageBox::critical(DialogParent(), kCaption, aText); }

bool AskYesNo(const QString& aText)
{
    // No is the default button, so pressing Enter answers no.
    return QMessageBox::warning(DialogParent(), kCaption, aText, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

void LoadProgramVersion()
{
    // Registers the compiled resources so the :/ventora path can be opened. It needs no
    // application object, which lets main call it for --version before one exists.
    Q_INIT_RESOURCE(ventora);
    QFile file(QStringLiteral(":/ventora/VersionInfo"));
    // A resource that cannot be opened leaves the current version as it was.
    if (file.open(QIODevice::ReadOnly))
        SetCurrentVersion(ReadVersionInfo(file.readAll()));
}
