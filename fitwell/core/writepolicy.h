#pragma once
// What follows a write with its steps (RunWriteSteps, calibverify.h), decided once for the window
// and the command line; each then says it its own way (a question, a message, an exit code).

#include "calibverify.h"

#include <QString>

struct TWriteFollowUp {
    enum class TKind {
        OtherInstrument, // the instrument holds another technological number: nothing was sent
        NoAsFound,       // the as-found read or its file failed: nothing was written
        Stopped,         // the write stopped; the run's Holdings says what the instrument holds now
        NotVerified,     // written, but the read-back failed or differs
        Done,            // written, and verified when asked
    };
    TKind Kind = TKind::Done;
    // What failed, in a few words, and the detail a message or question shows (Stopped, NotVerified).
    QString Failure, Detail;
    // The instrument holds something of the failed write, its earlier calibration is at hand and
    // this write was no write-back itself: writing that calibration back is offered.
    bool OfferWriteBack = false;
    // Something was sent that the instrument may now hold (Stopped with blocks taken, NotVerified,
    // Done): the window's status and the records speak of it.
    bool Sent = false;
};

// aEarlierAtHand: the instrument's calibration from before the write is known (the as-found one).
TWriteFollowUp DecideWriteFollowUp(const TWriteSteps& aRun, bool aEarlierAtHand);
