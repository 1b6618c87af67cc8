/*
 * Runs one device job at a time for the window. Run loads the job's scheme, calibration, link and
 * number into the worker's own session and performs the read, write or query. It then emits
 * Finished with the outcome plus the session's resulting calibration and number. The stop flag is
 * shared with the worker's creator, and the session checks it as its cancel callback.
 */
#include "deviceworker.h"

#include "exchange.h"
#include "fitwellerrors.h"
#include "singles.h"

TDeviceWorker::TDeviceWorker(std::shared_ptr<const std::atomic<bool>> aStopRequested)
    : FSession(this), FStopRequested(std::move(aStopRequested))
{
    qRegisterMetaType<TDeviceJob>();
    qRegisterMetaType<TDeviceReply>();
    // The lambda holds its own reference to the flag; a null pointer means cancellation is never
    // requested.
    FSession.SetCancelRequested([stop = FStopRequested] { return stop && stop->load(); });
}

void TDeviceWorker::Run(const TDeviceJob& aJob, const PExchangeCancel& aCancel)
{
    TDeviceReply reply;
    reply.Kind = aJob.Kind;
    {
        // The cancel scope covers only Execute, so copying the session's state afterwards is not
        // cut short.
        const TExchangeCancelScope scope(aCancel);
        try {
            Execute(aJob, reply);
        } catch (const EAbort& e) {
            // An EAbort was already reported during the exchange, so only its exchange result is
            // passed on, without a message.
            reply.Thrown = true; // reported; the exchange says why
            reply.Exchange = e.Exchange();
        } catch (const std::exception& e) {
            reply.Thrown = true;
            reply.Error = ExceptionMessage(e);
        }
    }
    // These are filled after a failure too, so the window sees what the session holds even when
    // the job threw.
    reply.Calib = FSession.Calib();
    reply.TechNumber = FSession.TechNumber();
    emit Finished(reply);
}

void TDeviceWorker::Execute(const TDeviceJob& aJob, TDeviceReply& aReply)
{
    FSession.Scheme() = aJob.Scheme;
    FSession.Calib() = aJob.Calib;
    FSession.Link() = aJob.Link;
    FSession.SetIgnoreRequirements(aJob.IgnoreRequirements);
    // Taken over quietly: the window knows its own number.
    FSession.SetUi(nullptr);
    FSession.SetTechNumber(aJob.TechNumber);
    FSession.SetUi(this);
    switch (aJob.Kind) {
    case TDeviceJob::ReadCalib:
        aReply.Success = FSession.ReadFromDevice();
        break;
    case TDeviceJob::WriteCalib:
        aReply.Write.AsFound = aJob.AsFound;
        aReply.Write.Verify = aJob.Verify;
        aReply.Write.WriteBackOf = aJob.WriteBackOf;
        aReply.Write.WriteBackDetail = aJob.WriteBackDetail;
        aReply.Write.RestoreStamp = aJob.RestoreStamp;
        aReply.Write.Undone = aJob.Undone;
        aReply.Write.CheckTechNumber = aJob.CheckTechNumber;
        RunWriteSteps(FSession, aReply.Write);
        // Success means written, and also verified when Verify was asked.
        aReply.Success = aReply.Write.Ok();
        aReply.Exchange = aReply.Write.Exchange;
        break;
    case TDeviceJob::ReadTechNumber:
        aReply.Success = FSession.ReadTechNumber();
        break;
    case TDeviceJob::ReadValue: {
        unsigned char data[4] = {};
        // An empty memory name passes area '\0'; four bytes are read and decoded as one single,
        // and only when the exchange succeeded.
        const char area = aJob.Memory.isEmpty() ? '\0' : aJob.Memory.at(0);
        aReply.Exchange = ExchangeRead(aJob.Link, area, uint32_t(aJob.Address), data, 4, aJob.Chunk);
        aReply.Success = aReply.Exchange.Ok();
        if (aReply.Success)
            aReply.Value = SingleAt(data);
        break;
    }
    case TDeviceJob::ReadIdentification: {
        // Quietly: the asking dialog shows the answer or why there is none.
        QString id;
        aReply.Exchange = ExchangeIDRead(aJob.Link, id);
        aReply.Success = aReply.Exchange.Ok();
        if (aReply.Success)
            aReply.Identification = id.trimmed();
        break;
    }
    }
}
