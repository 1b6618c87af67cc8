#pragma once
// A calibration to and from the instrument: functions over one open operation that keep nothing
// between calls. Each returns what it read or sent with the exchange's result; a read that fails
// throws EAbort carrying that result (the failure was already shown through the context's UI).

#include "calib.h"
#include "exchangestatus.h"
#include "qscheme.h"

#include <QByteArray>
#include <QString>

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

// What a transfer needs besides the link: the scheme, where progress goes, and the stop asked
// between frames (a terminating signal, a cancelled script).
struct TTransferContext {
    const TQScheme& Scheme;
    IFitwellUi* Ui = nullptr;
    std::function<bool()> CancelRequested;
};

// One block a write sent, in its order (points, count, parameters, time stamp).
struct TWrittenBlock {
    char Mem = 'I';
    uint32_t Addr = 0;
    QByteArray Bytes;
    // The block a write stopped in: how many of its bytes the instrument acknowledged.
    int Acknowledged = 0;
};

// "OK" / "ошибка!"
QString TransferResultText(bool aSuccess);

// Throws EAbort when the identification query fails (reported), EFitwellError when the scheme
// refuses the instrument. Nothing is asked when aIgnore is set or the scheme allows any.
void CheckRequirements(TExchangeOperation& aOperation, const TTransferContext& aContext, bool aIgnore);

// The number the instrument holds; none without any exchange when the scheme gives no address.
// EAbort when a read fails.
std::optional<QString> ReadDeviceTechNumber(TExchangeOperation& aOperation, const TTransferContext& aContext);

// The calibration into aCalib (sized to the scheme by the caller), after the requirement check
// and the technological number. Returns the number; none (and nothing read) when the scheme gives
// no address. EAbort when a read fails or a stop is asked (aCalib holds what came so far).
std::optional<QString> ReadCalibFromDevice(TExchangeOperation& aOperation, const TTransferContext& aContext,
                                           TCalib& aCalib, bool aIgnoreRequirements);

// The parts of ReadCalibFromDevice: the scheme's layout refused before anything is sent
// (EFitwellError), and the count, points and parameters alone (EAbort as above).
void CheckCalibLayout(const TQScheme& aScheme);
void ReadCalibData(TExchangeOperation& aOperation, const TTransferContext& aContext, TCalib& aCalib);

// The instrument's calibration as a record: the read above and the time stamp of its last write,
// with no file. EAbort when a read fails; EFitwellError when the scheme gives no number address.
TCalib ReadInstrumentCalib(TExchangeOperation& aOperation, const TTransferContext& aContext, const TQScheme& aScheme,
                           bool aIgnoreRequirements);

// The identification text. EAbort when the query fails.
QString ReadDeviceIdentification(TExchangeOperation& aOperation, const TTransferContext& aContext);

struct TCalibWriteRequest {
    QString TechNumber;      // the write log is filed under it
    QString LinkDescription; // the log's line about the link
    // The log entry carries this line after its header (a write-back says why).
    QString Note;
    // Send the calibration's own time stamp (TCalib::FDeviceStamp) instead of now.
    bool RestoreStamp = false;
    // Unattended writes trust the operator's choice of scheme: no identification query.
    bool SkipRequirements = false;
    bool IgnoreRequirements = false;
};

struct TCalibWriteResult {
    bool Ok = false;
    TExchangeResult Exchange; // the write's last exchange: why it stopped
    std::vector<TWrittenBlock> Written;
    // The block the write failed in (all its bytes, and those acknowledged); none when it ended
    // between blocks.
    std::optional<TWrittenBlock> Unfinished;
    bool Cancelled = false;
    // Blocks the instrument took, whole or in part.
    int BlocksTaken() const { return int(Written.size()) + (Unfinished && Unfinished->Acknowledged > 0 ? 1 : 0); }
    explicit operator bool() const { return Ok; }
};

// Writes aCalib and its log entry. EFitwellError, before anything is sent, when CalibWriteRefusal
// refuses the calibration or the write log cannot be opened; a refused instrument as
// CheckRequirements.
TCalibWriteResult WriteCalibToDevice(TExchangeOperation& aOperation, const TTransferContext& aContext,
                                     const TCalib& aCalib, const TCalibWriteRequest& aRequest);

struct TReadBackResult {
    bool Ok = false;
    TExchangeResult Exchange;
    std::vector<QByteArray> Read; // one per written block
    explicit operator bool() const { return Ok; }
};
// Reads back every block of a write (neighbouring blocks of one area together).
TReadBackResult ReadBackBlocks(TExchangeOperation& aOperation, const TTransferContext& aContext,
                               const std::vector<TWrittenBlock>& aBlocks);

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
