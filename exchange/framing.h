#pragma once
// Framing rows: every framing of the protocol in one shape (block size, memory letters, request
// builders, answer judge, retry policy) over the pure codecs of frames.h. The block loop runs
// any row over any channel; a new framing is one more row.

#include "frames.h"

#include <QByteArray>

#include <cstdint>

// Waiting numbers of the serial text framing: sends per frame, polls per send, ms per poll.
constexpr int COMSends = 3;
constexpr int COMPolls = 12;
constexpr int COMPollMs = 25;

// What the loop does around each frame. Times in milliseconds.
struct TRetryPolicy {
    int Sends = 1;                    // sends of one frame at most
    int WaitMs = 300;                 // answer window after each send
    bool PurgeBeforeSend = true;      // drop stale bytes before every send
    bool WaitPastBadAnswer = false;   // a damaged answer is ignored and the window runs on
    bool ResendOnBadAnswer = false;   // a damaged answer counts as none: send again
    bool ResendOnlyWhenSilent = false; // resend only when nothing at all arrived
    int PauseBeforeResendMs = 0;
    int BusyLimitMs = 0;              // how long a busy device is asked again (0: busy fails)
    // After a frame that needed a resend or failed, late answers are discarded until the line
    // has been quiet this long, so they can never pass for the next frame's answer.
    int DrainQuietMs = 0;
    int PauseAfterOpenMs = 0;         // devices that need time after a connection
    int PauseAfterBlockMs = 0;
    int PauseBeforeReceiveMs = 0;     // plus PauseBeforeReceivePerByteMs x frame payload
    int PauseBeforeReceivePerByteMs = 0;
    int BlockRepeatsAfterReopen = 0;  // a failed block is repeated after reopening the link
};

// Per-link facts the builders and judges need.
struct TFrameContext {
    uint16_t Net = 0;         // serial network address
    int ReportLength = 0;     // USB HID feature report length
    bool CheckSum = false;    // device answers with checksums
};

enum class TVerdict {
    Incomplete, // keep receiving
    Accepted,   // the answer is good; the payload has been taken
    Refused,    // the device refused: stop at once
    Busy,       // the device is busy: ask again
    Rejected,   // damaged or not the answer asked for
};

struct TFraming {
    const char* Name;
    frames::Link Link;
    int BlockSize; // bytes per frame; 0: the caller's block size
    TRetryPolicy Policy;
    QByteArray (*BuildRead)(const TFrameContext& aContext, char aMem, uint32_t aAddr, uint16_t aCount);
    QByteArray (*BuildWrite)(const TFrameContext& aContext, char aMem, uint32_t aAddr, const uint8_t* aData,
                             uint16_t aCount);
    // aCommand: the command letters (text framing) or the command byte followed by its payload.
    QByteArray (*BuildCommand)(const TFrameContext& aContext, const QByteArray& aCommand);
    // Judge what has arrived so far; the payload goes to aData / aReply on Accepted.
    TVerdict (*JudgeRead)(const QByteArray& aReceived, const TFrameContext& aContext, uint16_t aCount,
                          uint8_t* aData);
    TVerdict (*JudgeWrite)(const QByteArray& aReceived, const TFrameContext& aContext);
    TVerdict (*JudgeCommand)(const QByteArray& aReceived, const TFrameContext& aContext, QByteArray& aReply);
    const char* IDCommand;                               // the identification command
    QByteArray (*IDText)(const QByteArray& aReply);      // identification text of its reply
};

// Serial text framing ("$" requests, "!" / "?" answers): 3 sends x 300 ms.
extern const TFraming SerialTextFraming;
// The identification of device searches: waits a caller's time, raw answer, resends only on silence.
extern const TFraming SerialSearchFraming;
// "!"-framing over a Bluetooth serial port: blocks of 240, one send, about 10 s per answer.
extern const TFraming RFCOMMFraming;
