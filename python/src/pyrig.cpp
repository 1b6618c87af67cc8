// qrm.Rig: the wind-tunnel rig through Ventora's rig link (TZephyrCommunicationThread): the
// connection steps, a poll a second, the target, and the stop's zero writes.

#include "pyglue.h"

#include "controlrules.h"
#include "recordterminals.h"
#include "zephyrcommunicationthread.h"

#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <optional>

namespace {

using namespace std::chrono_literals;

// Owns at most one communication thread and mirrors its callbacks into state guarded by FLock: the
// connection info, the latest poll data with a running sequence number, the target sent and the
// link failure. Python-facing calls wait on FChanged without the GIL; FWorker lets callbacks reach
// the thread without touching FThread while it is being replaced.
class TPyRig {
public:
    explicit TPyRig(PPyConnection aConnection) : FConnection(std::move(aConnection))
    {
        // A null terminal means the connection kind cannot carry the rig link; the frame size is
        // narrowed to 16 bits.
        FTerminal = TalvoTerminalOf(FConnection->Record, uint16_t(FConnection->Block));
        if (!FTerminal)
            throw py::value_error("the rig is reached over com, usb, ble, udp or wifi, not " + ToStd(FConnection->Record.CreateDescription()));
    }
    // Stopping blocks until the thread ends, so the GIL is released for the duration.
    ~TPyRig()
    {
        if (FThread) {
            py::gil_scoped_release release;
            FThread->Stop();
        }
    }

    void Start(const std::string& aMode, double aTarget, std::optional<double> aPressure, double aTimeout)
    {
        // A finished thread may be replaced; a running one may not.
        if (FThread && !FThread->IsFinished())
            throw py::value_error("the rig is running: stop() it first, or set_target()");
        TControlMode mode;
        if (aMode == "flow")
            mode = TControlMode::Flow;
        else if (aMode == "rps")
            mode = TControlMode::RPS;
        else
            throw py::value_error("mode is \"flow\" or \"rps\"");
        CheckTarget(aTarget, mode);
        // NaN stands for no pressure correction, the same as passing None.
        float pressure = ZephyrNaN;
        if (aPressure) {
            // NaN fails isfinite, so it cannot slip past the range check.
            if (!std::isfinite(*aPressure) || *aPressure < 300 || *aPressure > 1300)
                throw py::value_error("pressure is 300 .. 1300 hPa (None: no correction)");
            pressure = float(*aPressure);
        }
        {
            // The previous run's info and data are cleared and the sequence starts at 0 again, so
            // later waits never see stale state.
            std::lock_guard lock(FLock);
            FInfo.reset();
            FData.reset();
            FSequence = 0;
        }
        // Cleared before the old thread is destroyed, so any last callback of that thread reads
        // null rather than a thread being freed.
        FWorker.store(nullptr);
        FThread.reset();
        FMode = mode;
        // The callbacks run on the thread: the first stores the connection info, the second each
        // poll's data (null for a poll the rig did not answer), and the third only wakes waiters;
        // each one notifies after releasing the lock.
        FThread = std::make_unique<TZephyrCommunicationThread>(
            FTerminal, pressure, mode,
            [this](const TCommonInformation& aInfo) {
                {
                    std::lock_guard lock(FLock);
                    FInfo = aInfo;
                }
                FChanged.notify_all();
            },
            [this](PZephyrData aData) {
                {
                    std::lock_guard lock(FLock);
                    FData = aData ? std::optional<TZephyrData>(*aData) : std::nullopt;
                    TZephyrCommunicationThread* worker = FWorker.load();
                    FSent = worker ? worker->SentTask() : ZephyrNaN;
                    // A failure text is kept only for an unanswered poll while the worker is
                    // known; an answered poll clears it.
                    FFailure = aData || !worker ? QString() : worker->LinkFailure();
                    // Poll compares this counter with its snapshot to tell a fresh poll from none.
                    ++FSequence;
                }
                FChanged.notify_all();
            },
            [this](TZephyrCommunicationThread*) { FChanged.notify_all(); });
        // Stored after construction; until then the data callback sees null and records NaN as the
        // sent target.
        FWorker.store(FThread.get());
        FThread->SetTask(float(aTarget));
        // Connected, or the reason it could not be.
        Wait(aTimeout, [this] { return FInfo.has_value() || FThread->IsFinished(); });
        // Reached with no info only when the thread has finished, because a timeout has already
        // left Wait as TimeoutError.
        if (!FInfo) {
            const QString why = FThread->FatalException();
            FThread->Stop();
            RaiseError(PyErrors().RigError, why.isEmpty() ? QStringLiteral("Не удалось установить связь с блоком управления!") : why);
        }
    }

    void SetTarget(double aValue)
    {
        // Raises ValueError if the rig was never started, and RigError if its thread has finished.
        Running();
        CheckTarget(aValue, FMode);
        FThread->SetTask(float(aValue));
    }

    py::dict Poll(double aTimeout)
    {
        Running();
        // Snapshot of the sequence: with 7 at entry, the wait ends at 8 or when the thread
        // finishes.
        uint64_t seen = 0;
        {
            std::lock_guard lock(FLock);
            seen = FSequence;
        }
        Wait(aTimeout, [this, seen] { return FSequence > seen || FThread->IsFinished(); });
        std::unique_lock lock(FLock);
        // An unchanged sequence means the wait ended because the thread finished, so its fatal
        // text is raised.
        if (FSequence == seen) {
            lock.unlock();
            RaiseError(PyErrors().RigError, FThread->FatalException());
        }
        // Runs with lock still held, as Quantities requires.
        return Quantities();
    }

    bool Stop(bool aRaise)
    {
        // With no thread there is nothing to stop, which counts as success.
        if (!FThread)
            return true;
        bool zeroed = false;
        {
            py::gil_scoped_release release;
            zeroed = FThread->Stop();
        }
        // Read before the thread is destroyed on the next lines.
        const QString fatal = FThread->FatalException();
        FWorker.store(nullptr);
        FThread.reset();
        // With aRaise false the failure is only reported through the return value.
        if (!zeroed && aRaise)
            RaiseError(PyErrors().RigError,
                       fatal.isEmpty() ? QStringLiteral("Установка не остановлена: нулевые задания не записаны в блок управления.")
                                       : fatal);
        return zeroed;
    }

    bool IsRunning() const { return FThread && !FThread->IsFinished(); }
    py::object Info() const
    {
        std::lock_guard lock(FLock);
        if (!FInfo)
            return py::none();
        py::dict d;
        d["tech_number"] = ToPy(FInfo->TechnicalNumberText());
        d["configuration_word"] = FInfo->ConfigurationWord;
        d["rps_mode"] = FInfo->RPSMode();
        d["breeze_calibration_pressure"] = FInfo->BreezeCalibrationPressureHPa;
        d["zephyr_calibration_pressure"] = FInfo->ZephyrCalibrationPressureHPa;
        const QDate date = DateTimeToQDate(FInfo->BreezeCalibrationDate);
        // An invalid calibration date becomes None instead of an empty string.
        d["breeze_calibration_date"] = date.isValid() ? py::object(ToPy(date.toString(Qt::ISODate))) : py::object(py::none());
        return d;
    }
    std::string Mode() const { return FMode == TControlMode::RPS ? "rps" : "flow"; }

private:
    static void CheckTarget(double aValue, TControlMode aMode)
    {
        // The limit comes from the mode's settings; the message shows it truncated to an integer.
        const double max = ControlModeSettings(aMode).TargetMaximum;
        if (!std::isfinite(aValue) || aValue < 0 || aValue > max)
            throw py::value_error("target is 0 .. " + std::to_string(int(max)) + (aMode == TControlMode::RPS ? " rev/s" : " m/s"));
    }

    void Running() const
    {
        if (!FThread)
            throw py::value_error("the rig is not started: start() it first");
        if (FThread->IsFinished())
            RaiseError(PyErrors().RigError, FThread->FatalException().isEmpty() ? QStringLiteral("Связь с установкой завершена.")
                                                                             : FThread->FatalException());
    }

    // Waits without the GIL for aDone (under the lock), seeing Ctrl+C every 100 ms; TimeoutError
    // after aTimeout seconds.
    template <typename Done>
    void Wait(double aTimeout, Done aDone)
    {
        // Written as !(x > 0) so NaN is rejected along with zero and negative values.
        if (!(aTimeout > 0))
            throw py::value_error("timeout must be positive");
        // The timeout is capped at 1e7 seconds before conversion, which keeps the deadline in
        // steady_clock's range.
        const auto deadline = std::chrono::steady_clock::now()
                              + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(std::min(aTimeout, 1e7)));
        for (;;) {
            bool done = false;
            {
                py::gil_scoped_release release;
                std::unique_lock lock(FLock);
                // Slices of at most 100 ms let Ctrl+C be seen between them; aDone is evaluated
                // with FLock held, so it may read the shared fields directly.
                done = FChanged.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 100ms), aDone);
            }
            if (done)
                return;
            // Checked with the GIL back; a pending KeyboardInterrupt ends the wait.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            if (std::chrono::steady_clock::now() >= deadline) {
                PyErr_SetString(PyExc_TimeoutError, "the rig gave no answer in time");
                throw py::error_already_set();
            }
        }
    }

    // Without data, "link" is False, the numbers come from default-constructed structures,
    // sent_target is NaN, error_word is None and errors is empty.
    py::dict Quantities() const // under FLock
    {
        const float nan = ZephyrNaN;
        py::dict d;
        const TControlStructure c = FData ? FData->ControlStructure : TControlStructure();
        const TDriverStateStructure s = FData ? FData->DriverStateStructure : TDriverStateStructure();
        d["link"] = FData.has_value();
        d["failure"] = FData ? py::object(py::none()) : py::object(ToPy(FFailure));
        d["sent_target"] = FData ? FSent : nan;
        d["target_flow"] = c.TargetFlow;
        d["calculated_flow"] = c.CalculatedFlow;
        d["measured_flow"] = c.MeasuredFlow;
        d["target_rps"] = c.TargetRPS;
        d["current_rps"] = c.CurrentRPS;
        d["block_temperature"] = s.BlockTemperature;
        d["tube_temperature"] = c.TubeTemperature;
        d["measured_temperature"] = c.MeasuredTemperature;
        d["voltage"] = s.Voltage;
        d["power"] = s.Power;
        d["driver_rps"] = s.RPS;
        d["manual_frequency"] = s.ManualFrequency;
        d["error_word"] = FData ? py::object(py::int_(c.ErrorWord)) : py::object(py::none());
        py::list errors;
        // FData in the loop condition keeps the list empty when there is no data; each set bit
        // below ZephyrErrorBitCount adds its text.
        for (int bit = 0; FData && bit < ZephyrErrorBitCount; ++bit)
            if (TestBit(c.ErrorWord, bit))
                errors.append(ToPy(ZephyrErrorText(bit)));
        d["errors"] = errors;
        return d;
    }

    PPyConnection FConnection;
    PCommunicationTerminal FTerminal;
    TControlMode FMode = TControlMode::Flow;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::optional<TCommonInformation> FInfo;
    std::optional<TZephyrData> FData;
    // The target the worker reports as sent, captured with each poll's data.
    float FSent = ZephyrNaN;
    QString FFailure;
    // Counts data callbacks since the last start, whether or not the poll was answered.
    uint64_t FSequence = 0;
    std::atomic<TZephyrCommunicationThread*> FWorker{nullptr}; // for the callbacks
    std::unique_ptr<TZephyrCommunicationThread> FThread; // last: stopped before the rest goes
};

} // namespace

void BindRig(py::module_& m)
{
    py::class_<TPyRig>(m, "Rig", R"(The Zephyr-04 wind-tunnel rig over a connection (com, usb, ble, udp, wifi), through
Ventora's rig link: start() identifies the control block, checks its firmware and sets the mode,
then the rig is polled once a second (pressure and target written, its blocks read) until stop()
writes zero targets. As a context manager it stops the rig on leaving the block, also on an
exception:

    with qrm.Rig(conn) as rig:
        rig.start("flow", 5.0)
        for _ in range(60):
            print(rig.poll()["measured_flow"])
)")
        .def(py::init<PPyConnection>(), py::arg("conn"))
        .def("start", &TPyRig::Start, py::arg("mode") = "flow", py::arg("target") = 0.0, py::arg("pressure") = py::none(),
             py::kw_only(), py::arg("timeout") = 30.0,
             R"(Connects and starts: mode "flow" (target air speed, 0 .. 30 m/s) or "rps" (motor, 0 .. 52 rev/s);
pressure: the atmospheric pressure in hPa (300 .. 1300) the rig compensates for, None for none.
qrm.RigError when the rig cannot be connected (the reason in Russian).)")
        .def("set_target", &TPyRig::SetTarget, py::arg("value"), "A new target; written in the rig's next cycle.")
        .def("poll", &TPyRig::Poll, py::kw_only(), py::arg("timeout") = 5.0,
             R"(Waits for the rig's next poll and returns its quantities (m/s, rev/s, °C, V, W) as a dict, NaN
where the rig gave none; "link" is False (and "failure" says why) for a poll the rig did not answer.)")
        .def(
            "stop", [](TPyRig& r) { return r.Stop(true); },
            "Writes zero targets and ends the link; qrm.RigError when the zero writes did not reach the rig.")
        .def_property_readonly("running", &TPyRig::IsRunning)
        .def_property_readonly("mode", &TPyRig::Mode)
        .def_property_readonly("info", &TPyRig::Info,
                               "What the connection steps read (tech number, configuration, calibration), or None.")
        .def("__enter__", [](TPyRig& r) -> TPyRig& { return r; }, py::return_value_policy::reference)
        .def("__exit__", [](TPyRig& r, const py::object& aType, const py::object&, const py::object&) {
            // An exception on its way out is not replaced by a failed stop.
            r.Stop(aType.is_none());
            // Returning False lets any exception leaving the with block propagate.
            return false;
        });
}
