#pragma once
// The program's state (scheme, calibration, connection record, technological number) and the
// transfer of a calibration to and from the instrument. Shows nothing itself: progress goes to an
// IFitwellUi, which the command line implements now and the window later.

#include "calib.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "qscheme.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class TExchangeOperation;

class IFitwellUi {
public:
    virtual ~IFitwellUi() = default;
    // Disables the window's content and shows the text.
    virtual void BeginOperation(const QString& aText) = 0;
    virtual void SetOperationStatus(const QString& aText) = 0;
    // Enables the content and shows the text; a window also shows a failure in a message box
    // unless the program runs in a terminate mode. aReason: why the operation's exchange failed
    // (the result's text, a port without rights says what to do); empty when no exchange failed.
    virtual void EndOperation(bool aSuccess, const QString& aText, const QString& aReason) = 0;
    // Shows an error's message (nothing for a silent abort).
    virtual void ReportException(const std::exception& aError) = 0;
    // The technological number field changed.
    virtual void TechNumberChanged() {}
    // Something the user should know that is no failure (an old file kept as a backup); a window
    // shows it in a message box.
    virtual void Notice(const QString& aText) { SetOperationStatus(aText); }
};

class TFitwellSession {
public:
    explicit TFitwellSession(IFitwellUi* aUi = nullptr) : FUi(aUi) {}

    TQScheme FQScheme;
    TCalib FCalib;
    TExchangeInterface FExchangeInterface;
    bool FTerminateMode = false;
    bool FIgnoreRequirements = false;
    // Asked between the frames of a write: true stops it there (a terminating signal).
    std::function<bool()> FCancelRequested;
    // The next write's log entry carries this line after its header (a write-back says why).
    QString FWriteNote;
    // The next write sends the calibration's own time stamp (TCalib::FDeviceStamp, kept from the
    // instrument) instead of now: a write-back gives the instrument its old calibration's date.
    bool FRestoreStamp = false;
    IFitwellUi* FUi = nullptr;

    const QString& TechNumber() const { return FTechNumber; }
    void SetTechNumber(const QString& aValue);

    // Throws EAbort when the identification query fails (already reported), EFitwellError when the
    // instrument is refused.
    void AssertRequirementsMet();
    // False without any exchange when the scheme gives no address; EAbort when a read fails.
    bool ReadTechNumber();
    // The number the instrument holds, leaving the session's own alone and without the requirement
    // check; none without any exchange when the scheme gives no address; EAbort when a read fails.
    std::optional<QString> ReadNumberFromDevice();
    // The calling command clears the calibration first. EAbort when a read fails.
    bool ReadFromDevice();
    // False when a write failed (reported, log saved). EFitwellError, before anything is sent, when
    // CalibWriteRefusal refuses the calibration or the write log cannot be opened.
    bool WriteToDevice();
    // FCalib.Save, and a notice when the old file was kept as a backup. Throws EFitwellError.
    void SaveCalib(const QString& aFile);

    // "OK" / "ошибка!"
    static QString ResultText(bool aSuccess);

    // What the last WriteToDevice sent, frame by frame in its order (points, count, parameters,
    // time stamp); the read-back verification compares the instrument with it.
    struct TWrittenBlock {
        char Mem;
        uint32_t Addr;
        QByteArray Bytes;
        // The block a write stopped in: how many of its bytes the instrument acknowledged.
        int Acknowledged = 0;
    };
    const std::vector<TWrittenBlock>& LastWritten() const { return FLastWritten; }
    // The block the last write failed in (all its bytes, and those acknowledged); none when it
    // ended between blocks.
    const std::optional<TWrittenBlock>& LastUnfinished() const { return FLastUnfinished; }

    // Defined in calibtransfer.cpp: the instrument's calibration into aCalib without touching
    // FCalib or the technological number (EAbort when a read fails, reported); the identification
    // text; the read-back of every block of the last write.
    void ReadCalibInto(TCalib& aCalib);
    QString ReadIdentification();
    bool ReadBackLastWrite(std::vector<QByteArray>& aRead);

    // The result of the session's last exchange (its failure's reason for messages). The session's
    // own record: it goes wherever the session goes, never left behind on a thread.
    const TExchangeResult& LastExchange() const { return FLastExchange; }

private:
    QString FTechNumber = QStringLiteral("10000000");
    TExchangeResult FLastExchange;
    std::vector<TWrittenBlock> FLastWritten;
    std::optional<TWrittenBlock> FLastUnfinished;
    // The operation the exchanges run in while a device operation runs (one open link for all its
    // frames); nullptr between them.
    TExchangeOperation* FOperation = nullptr;
    class TOperationScope;

    void Begin(const QString& aText);
    void Status(const QString& aText);
    void End(bool aSuccess, const QString& aText);
    char Area(const QByteArray& aMemory) const;
    bool Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount);
    bool Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount);
    void SendDWIfHigh(int64_t aAddr);
    void CheckLayout() const;
    bool ReadAddressWord(char aMem, int32_t aAddr, uint32_t& aResult);
    // "<name>: повреждена (записана частично: 2 из 4 байт)" for the block the write stopped in.
    void LogPartial(QStringList& aLog, const QString& aName) const;
};

// The instrument's bytes as a calibration's values, one piece for a read and for the read-back of a
// write: a point table entry (8 bytes, X first unless the scheme inverts them), a float parameter
// (4 bytes through its K and B), an integer parameter (IntegerParameterSize bytes, little endian,
// sign-extended unless unsigned, K and B in 64-bit arithmetic that wraps).
TCalibPoint DecodePointEntry(const TQScheme& aScheme, const unsigned char* aEntry);
float DecodeFloatParameter(const TFloatCalibParameter& aParameter, const unsigned char* aData);
int IntegerParameterSize(const TIntegerCalibParameter& aParameter);
int64_t DecodeIntegerParameter(const TIntegerCalibParameter& aParameter, const unsigned char* aData);

// Time stamp bytes as two upper-case hex digits separated by blanks ("6F 30").
QString BytesToHexText(const QByteArray& aData);
// The user the write log names (the operator of a report).
QString FitwellUserName();
