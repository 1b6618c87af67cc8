/*
 * Turns the outcome of a write's steps into one follow-up, checking in order for another
 * instrument, a failed as-found read, an unfinished write and a failed verification, else done;
 * the first match wins.
 */
#include "writepolicy.h"

TWriteFollowUp DecideWriteFollowUp(const TWriteSteps& aRun, bool aEarlierAtHand)
{
    using TKind = TWriteFollowUp::TKind;
    TWriteFollowUp f;
    if (!aRun.TechNumberMismatch.isEmpty()) {
        f.Kind = TKind::OtherInstrument;
        f.Detail = aRun.TechNumberMismatch;
        return f;
    }
    if (!aRun.AsFoundFailure.isEmpty()) {
        f.Kind = TKind::NoAsFound;
        f.Detail = aRun.AsFoundFailure;
        return f;
    }
    // Writing back needs the earlier calibration, given or found by this run, and a run that was
    // not itself a write-back.
    const bool undoable = (aEarlierAtHand || aRun.FoundCalib) && aRun.WriteBackOf.isEmpty();
    if (!aRun.Written) {
        f.Kind = TKind::Stopped;
        f.Failure = QStringLiteral("запись калибровки не завершена");
        f.Detail = aRun.Holdings;
        // With no block sent there is nothing to undo, so no write-back is offered.
        f.Sent = aRun.BlocksWritten > 0;
        f.OfferWriteBack = f.Sent && undoable;
        return f;
    }
    f.Sent = true;
    if (aRun.Verify && !aRun.Verified.Ok()) {
        f.Kind = TKind::NotVerified;
        f.Failure = QStringLiteral("записанная калибровка не прошла проверку чтением");
        // A failed read has given its message already; a mismatch is told item by item.
        f.Detail = aRun.Verified.ReadOk ? aRun.Verified.Text()
                                        : QStringLiteral("Записанное не удалось прочитать для проверки.");
        f.OfferWriteBack = undoable;
        return f;
    }
    f.Kind = TKind::Done;
    return f;
}
