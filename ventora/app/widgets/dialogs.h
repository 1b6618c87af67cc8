#pragma once
// Small modal helpers shared by the panels: text viewer, web page viewer, about box, two numbers,
// colour, time, and open/save file dialogs with the default-extension rule. Each creates its
// window centred on the main window, shows it modally, copies the result back only on OK.

#include <QColor>
#include <QDialog>
#include <QFileDialog>
#include <QString>

#include <functional>

class QPlainTextEdit;
class QTextEdit;
class QTextBrowser;
class QTimeEdit;
class QDateEdit;
class QSpinBox;
class QLabel;
class QColorDialog;
class QFrame;

// The window dialogs are centred on (the main window once it exists).
void SetDialogsMainWindow(QWidget* aMainWindow);
QWidget* DialogsMainWindow();

class TMemoForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemoForm(QWidget* aParent = nullptr);
    QPlainTextEdit* Memo = nullptr;
    std::function<void()> OnClose;

protected:
    void done(int aResult) override;
};

class TWebBrowserForm : public QDialog {
    Q_OBJECT
public:
    explicit TWebBrowserForm(QWidget* aParent = nullptr);
    QTextBrowser* WebBrowser = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* aParent = nullptr);
    QTextEdit* AboutMemo = nullptr; // QPlainTextEdit cannot centre lines
};

class TEditTwoNumbersForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditTwoNumbersForm(QWidget* aParent = nullptr);
    QLabel* FirstLabel = nullptr;
    QSpinBox* FirstNumberBox = nullptr;
    QLabel* SecondLabel = nullptr;
    QSpinBox* SecondNumberBox = nullptr;
};

class TPickColorForm : public QDialog {
    Q_OBJECT
public:
    explicit TPickColorForm(QWidget* aParent = nullptr);
    QLabel* TextLabel = nullptr;
    QColorDialog* ColorPanel = nullptr;
    QFrame* ColorBox = nullptr;
    QColor Color() const { return FColor; }
    void SetColor(const QColor& aColor);

private:
    QColor FColor;
};

class TInputTimeForm : public QDialog {
    Q_OBJECT
public:
    explicit TInputTimeForm(QWidget* aParent = nullptr);
    QLabel* TextLabel = nullptr;
    QDateEdit* DateEdit = nullptr;
    QTimeEdit* TimeEdit = nullptr;
    qint64 FMinimalTime = -1; // milliseconds; -1: no minimum
};

void ShowMemo(const QString& aCaption, const QString& aText, bool aWordWrap);
// Local pages only: remote addresses are never loaded. Empty button texts keep the buttons' own.
bool ShowWebPage(const QString& aURL, const QString& aCaption, const QString& aOKText, const QString& aCancelText);
// A page fetched from elsewhere (the change log): shown as it stands; nothing it refers to is
// loaded (pictures, style sheets, local files) and links are not followed.
bool ShowWebPageText(const QString& aHtml, const QString& aCaption, const QString& aOKText, const QString& aCancelText);
void ShowAboutForm();
bool EditTwoNumbers(const QString& aCaption, const QString& aFirstText, const QString& aSecondText, int& aFirst,
                    int& aSecond);
bool PickColor(const QString& aText, QColor& aColor);
bool InputTime(const QString& aCaption, const QString& aText, qint64& aMilliseconds, qint64 aMinimalTime);
// Time of day of aMilliseconds rounded to whole seconds (halves to the even second).
qint64 RoundToWholeSeconds(qint64 aMilliseconds);

// File dialogs. Options are the dialog's own; the save dialog keeps the default-extension rule.
enum class TFileDialogOption { OverwritePrompt = 1, FileMustExist = 2, EnableSizing = 4 };
QFileDialog* CreateOpenDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir,
                              int aOptions = int(TFileDialogOption::FileMustExist) | int(TFileDialogOption::EnableSizing));
QFileDialog* CreateSaveDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir,
                              int aOptions = int(TFileDialogOption::OverwritePrompt) | int(TFileDialogOption::EnableSizing));
// The save dialog's default extension (kept as the dialog's defaultSuffix, with the dot).
QString SaveDialogDefaultExtension(const QFileDialog* aDialog);
void ExecuteOpenDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, QString& aFileName,
                       int aOptions = int(TFileDialogOption::FileMustExist) | int(TFileDialogOption::EnableSizing));
void ExecuteSaveDialog(const QString& aTitle, const QString& aFilter, const QString& aInitialDir, QString& aFileName,
                       int aOptions = int(TFileDialogOption::OverwritePrompt) | int(TFileDialogOption::EnableSizing));

// Message boxes of the program (the application caption as title).
void ShowMessage(const QString& aText);
void ShowError(const QString& aText);
// Warning with Yes and No, No the default; true for Yes.
bool AskYesNo(const QString& aText);

// The resource text of the version, loaded once into CurrentVersion().
void LoadProgramVersion();
