// qrm.Scheme, qrm.Calibration, read_calibration and write_calibration: Fitwell's files and its
// command line's write steps, with the same checks and records.

#include "pyglue.h"

#include "calibcheck.h"
#include "calibdocument.h"
#include "calibreport.h"
#include "calibverify.h"
#include "fitwellerrors.h"
#include "fitwellstartup.h"
#include "programinfo.h"

#include <pybind11/stl.h>

#include <QFileInfo>
#include <QGuiApplication>

#include <cmath>
#include <optional>

namespace {

using PScheme = std::shared_ptr<const TQScheme>;

// Holds a shared const scheme, so every Python Scheme object and every calibration made from it
// points to the same TQScheme, and no copy is made.
struct TPyScheme {
    PScheme Scheme;
};

// The scheme pointer is kept with the calibration because the parameter lists are indexed by
// position in that same scheme's lists.
struct TPyCalib {
    PScheme Scheme;
    TCalib Calib;
    QString TechNumber; // read from the instrument, when it was
};

// What the core says as it works: the lines the command line prints on stderr.
class TCollectingUi : public IFitwellUi {
public:
    // Collected in the order the core reports them. They are attached as .messages to errors and
    // to the write result.
    QStringList Lines;
    // An empty operation title adds no line.
    void BeginOperation(const QString& aText) override
    {
        if (!aText.isEmpty())
            Lines << aText;
    }
    void SetOperationStatus(const QString& aText) override { Lines << aText; }
    // The success flag is ignored; a non-empty reason is appended after a colon, as in "text:
    // reason".
    void EndOperation(bool, const QString& aText, const QString& aReason) override
    {
        Lines << (aReason.isEmpty() ? aText : aText + QStringLiteral(": ") + aReason);
    }
    void Notice(const QString& aText) override { Lines << aText; }
    // An exception whose message is empty adds no line.
    void ReportException(const std::exception& aError) override
    {
        const QString message = ExceptionMessage(aError);
        if (!message.isEmpty())
            Lines << QStringLiteral("Ошибка: %1").arg(message);
    }
};

py::list ToList(const QStringList& aLines)
{
    py::list out;
    for (const QString& l : aLines)
        out.append(ToPy(l));
    return out;
}

// An empty text becomes None, so the results show missing paths and numbers as None and not as "".
py::object OptionalText(const QString& aText)
{
    return aText.isEmpty() ? py::object(py::none()) : py::object(ToPy(aText));
}

// Runs a Fitwell step: its refusals as qrm.FitwellError, a failed exchange as the ExchangeError
// of its kind (the session's last result), with the lines said so far.
template <typename Work>
void RunFitwell(TFitwellSession& aSession, const TCollectingUi& aUi, Work aWork)
{
    // Both outcomes are only recorded inside RunBlocking. The Python errors are built and raised
    // after it returns.
    std::optional<QString> refused;
    std::optional<TExchangeResult> aborted;
    RunBlocking([&](const PExchangeCancel& aCancel) {
        // A stop between the frames of a write is recorded as the command line records a signal.
        aSession.SetCancelRequested([aCancel] { return aCancel->IsCancelled(); });
        try {
            aWork();
        } catch (const EAbort& e) {
            aborted = e.Exchange();
        } catch (const std::exception& e) {
            refused = ExceptionMessage(e);
        }
        aSession.SetCancelRequested(nullptr);
    });
    if (refused) {
        // The FitwellError instance is built with its message, given the collected lines as
        // .messages, and then made the pending Python error.
        py::object error = PyErrors().FitwellError(ToPy(*refused));
        error.attr("messages") = ToList(aUi.Lines);
        PyErr_SetObject(PyErrors().FitwellError.ptr(), error.ptr());
        throw py::error_already_set();
    }
    if (aborted) {
        TExchangeResult r = *aborted;
        // An abort that carries a successful result is reported as NoAnswer, so an ExchangeError
        // is always raised with some failure kind. The last collected line, if any, names where it
        // failed.
        if (r.Ok())
            r = TExchangeResult(TExchangeFailure::NoAnswer);
        RaiseExchangeError(r, aUi.Lines.isEmpty() ? QString() : aUi.Lines.last());
    }
}

// Refused while any operation is open: the Fitwell steps lock conn.Lock themselves, and an
// operation on this thread already holds it.
TPyConnection& Unheld(const PPyConnection& aConnection)
{
    if (aConnection->Open)
        throw py::value_error("the connection has an operation open: Fitwell's steps open their own");
    // The session reaches the instrument through the record alone, as Fitwell does.
    if (aConnection->Form.Baud > 0)
        throw py::value_error("Fitwell's steps take the speeds of the record's table (1200 .. 115200), not "
                              + std::to_string(aConnection->Form.Baud));
    return *aConnection;
}

// The name or any alias matches, ignoring case, and the first parameter that matches wins. aIndex
// is written only on a hit.
const TFloatCalibParameter* FindFloat(const TQScheme& aScheme, const QString& aName, size_t& aIndex)
{
    for (size_t i = 0; i < aScheme.FFloatCalibParameters.size(); ++i) {
        const TFloatCalibParameter& p = aScheme.FFloatCalibParameters[i];
        if (p.FName.compare(aName, Qt::CaseInsensitive) == 0 || p.FAliases.contains(aName, Qt::CaseInsensitive)) {
            aIndex = i;
            return &p;
        }
    }
    return nullptr;
}

const TIntegerCalibParameter* FindInteger(const TQScheme& aScheme, const QString& aName, size_t& aIndex)
{
    for (size_t i = 0; i < aScheme.FIntegerCalibParameters.size(); ++i) {
        const TIntegerCalibParameter& p = aScheme.FIntegerCalibParameters[i];
        if (p.FName.compare(aName, Qt::CaseInsensitive) == 0 || p.FAliases.contains(aName, Qt::CaseInsensitive)) {
            aIndex = i;
            return &p;
        }
    }
    return nullptr;
}

py::object PointOf(const TCalibPoint& aPoint)
{
    // Points go to Python as qrm.Point(x, y, active); the values are copies, not views into the
    // calibration.
    return py::module_::import("qrm").attr("Point")(aPoint.X, aPoint.Y, aPoint.Active);
}

TCalibPoint MakePoint(double aX, double aY, bool aActive)
{
    // Python's doubles are narrowed to float; the third constructor value is NaN.
    return TCalibPoint(float(aX), float(aY), std::nanf(""), aActive);
}

void CheckIndex(const TPyCalib& c, long long aIndex)
{
    // Python's negative indexing is not taken: -1 raises IndexError, and so does any index equal
    // to or past the count.
    if (aIndex < 0 || aIndex >= (long long)c.Calib.Points.size())
        throw py::index_error("no point " + std::to_string(aIndex));
}

// Each loop stops at the shorter of the scheme's list and the calibration's list, so values that
// the calibration lacks are left out. A float and an integer with the same name leave the
// integer's value.
py::dict Parameters(const TPyCalib& c)
{
    py::dict out;
    const TQScheme& s = *c.Scheme;
    for (size_t i = 0; i < s.FFloatCalibParameters.size() && i < c.Calib.FloatParameters.size(); ++i)
        out[ToPy(s.FFloatCalibParameters[i].FName)] = c.Calib.FloatParameters[i];
    for (size_t i = 0; i < s.FIntegerCalibParameters.size() && i < c.Calib.IntegerParameters.size(); ++i)
        out[ToPy(s.FIntegerCalibParameters[i].FName)] = c.Calib.IntegerParameters[i];
    return out;
}

// Float parameters are searched first. A float value also clears that name from the
// damaged-parameter list. An integer parameter needs a Python int, and True passes as one. An
// unknown name raises KeyError, and FChanged is left as it was.
void SetParameter(TPyCalib& c, const std::string& aName, const py::object& aValue)
{
    const QString name = ToQ(aName);
    size_t i = 0;
    if (FindFloat(*c.Scheme, name, i)) {
        c.Calib.FloatParameters[i] = aValue.cast<float>();
        c.Calib.FDamagedParameters.removeAll(c.Scheme->FFloatCalibParameters[i].FName);
    } else if (FindInteger(*c.Scheme, name, i)) {
        if (!py::isinstance<py::int_>(aValue))
            throw py::type_error("parameter " + aName + " is an integer");
        c.Calib.IntegerParameters[i] = aValue.cast<int64_t>();
    } else {
        throw py::key_error("the scheme has no parameter " + aName);
    }
    c.Calib.FChanged = true;
}

// When the calibration's list is shorter than the scheme's, the scheme's default for that
// parameter is returned.
py::object GetParameter(const TPyCalib& c, const std::string& aName)
{
    const QString name = ToQ(aName);
    size_t i = 0;
    if (FindFloat(*c.Scheme, name, i))
        return py::float_(i < c.Calib.FloatParameters.size() ? c.Calib.FloatParameters[i] : c.Scheme->FFloatCalibParameters[i].FDefault);
    if (FindInteger(*c.Scheme, name, i))
        return py::int_(i < c.Calib.IntegerParameters.size() ? c.Calib.IntegerParameters[i] : c.Scheme->FIntegerCalibParameters[i].FDefault);
    throw py::key_error("the scheme has no parameter " + aName);
}

py::list Findings(const TPyCalib& c)
{
    // f.Kind indexes these five words, which become the finding's kind in qrm.Finding.
    static const char* const kinds[] = {"duplicate_x", "out_of_limits", "too_few_points", "no_active_points", "stored_as"};
    py::object make = py::module_::import("qrm").attr("Finding");
    py::list out;
    for (const TWriteFinding& f : CalibWriteFindings(*c.Scheme, c.Calib))
        out.append(make(py::str(kinds[int(f.Kind)]), ToPy(f.Text), f.Fault()));
    return out;
}

// Only existence is tested, so a directory reaches Load. The calibration is sized to the scheme
// before Load. An exception from Load, or a false return, becomes qrm.FitwellError.
std::shared_ptr<TPyCalib> LoadCalib(const std::string& aPath, const TPyScheme& aScheme)
{
    const QString file = ToQ(aPath);
    if (!QFileInfo::exists(file)) {
        PyErr_SetString(PyExc_FileNotFoundError, ("calibration file not found: " + aPath).c_str());
        throw py::error_already_set();
    }
    auto c = std::make_shared<TPyCalib>();
    c->Scheme = aScheme.Scheme;
    c->Calib.SizeToScheme(*c->Scheme);
    bool read = false;
    try {
        read = c->Calib.Load(file, c->Scheme.get());
    } catch (const std::exception& e) {
        RaiseError(PyErrors().FitwellError, ExceptionMessage(e));
    }
    if (!read)
        RaiseError(PyErrors().FitwellError, TCalibDocument::NothingReadMessage(file));
    return c;
}

py::object SaveCalib(TPyCalib& c, const std::string& aPath)
{
    // The saved file would not say what the loaded file says (as /saveandterminate refuses it).
    if (!c.Calib.FUnkeptValues.isEmpty())
        RaiseError(PyErrors().FitwellError, UnkeptValuesText(c.Calib) + QStringLiteral(" Калибровка не сохранена."));
    QString backup;
    try {
        // The return is the backup path, or None when no backup was made.
        backup = c.Calib.Save(ToQ(aPath), c.Scheme.get());
    } catch (const std::exception& e) {
        RaiseError(PyErrors().FitwellError, ExceptionMessage(e));
    }
    return OptionalText(backup);
}

// The application object the report needs (fonts), for the length of one write, when the program
// has none: off-screen without a display.
class TReportApplication {
public:
    // Does nothing when the program already has an application object. Otherwise, when no display
    // and no platform is set, it forces the offscreen platform, so a report can also be drawn on a
    // machine without a screen.
    TReportApplication()
    {
        if (QCoreApplication::instance())
            return;
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        FApp = std::make_unique<QGuiApplication>(FArgc, FArgv);
    }

private:
    // QGuiApplication keeps a reference to argc and argv for its whole life. These members are
    // declared before FApp, so they are destroyed after it.
    int FArgc = 1;
    char FName[4] = "qrm";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QGuiApplication> FApp;
};

std::shared_ptr<TPyCalib> ReadCalibration(const PPyConnection& aConnection, const TPyScheme& aScheme)
{
    // The session gets copies of the scheme and the record. conn.Lock is taken inside the work, so
    // the wait for it happens inside RunBlocking.
    TPyConnection& conn = Unheld(aConnection);
    TCollectingUi ui;
    TFitwellSession session(&ui);
    session.Scheme() = *aScheme.Scheme;
    session.Link() = conn.Record;
    session.SetTerminateMode(true);
    bool numbered = true;
    RunFitwell(session, ui, [&] {
        const std::lock_guard lock(conn.Lock);
        // The calibration is sized and cleared before the read, so values left over from the
        // session's start cannot mix with what the instrument returns.
        session.Calib().SizeToScheme(session.Scheme());
        session.Calib().Clear(&session.Scheme());
        numbered = session.ReadFromDevice();
    });
    // A false result from ReadFromDevice means the scheme gives no address for the technological
    // number. It is raised after RunFitwell, outside the blocking call.
    if (!numbered)
        RaiseError(PyErrors().FitwellError,
                   QStringLiteral("Схема не задаёт адрес технологического номера: калибровка не прочитана."));
    auto c = std::make_shared<TPyCalib>();
    c->Scheme = aScheme.Scheme;
    c->Calib = session.Calib();
    c->TechNumber = session.TechNumber();
    return c;
}

py::object WriteCalibration(const PPyConnection& aConnection, const TPyScheme& aScheme, const TPyCalib& aCalib,
                            bool aAsFound, bool aVerify, std::optional<std::string> aReport,
                            std::optional<std::string> aTechNumber)
{
    TPyConnection& conn = Unheld(aConnection);
    TCollectingUi ui;
    TFitwellSession session(&ui);
    session.Scheme() = *aScheme.Scheme;
    session.Calib() = aCalib.Calib;
    session.Link() = conn.Record;
    session.SetTerminateMode(true); // an unattended write, as the command line's
    // Without tech_number=, the session starts from a fixed number, and AdoptTechNumber below lets
    // it take the instrument's own.
    session.SetTechNumber(aTechNumber ? ToQ(*aTechNumber) : QStringLiteral("10000000"));
    TWriteSteps write;
    write.AsFound = aAsFound;
    write.Verify = aVerify;
    // A run that reads the instrument anyway files its records under the number it holds.
    write.CheckTechNumber = aAsFound || aVerify || aReport.has_value();
    write.AdoptTechNumber = !aTechNumber.has_value();
    const QString report = aReport ? ToQ(*aReport) : QString();
    // The application object lives only when a report is asked for, and it lasts until this
    // function returns.
    std::optional<TReportApplication> app;
    if (aReport)
        app.emplace();
    int code = 0;
    QString reportError;
    RunFitwell(session, ui, [&] {
        if (aReport) {
            // Known before anything is sent, as on the command line.
            QString refusal = ReportPathRefusal(report);
            if (refusal.isEmpty())
                refusal = CalibReportFontRefusal();
            if (refusal.isEmpty() && session.Calib().ActivePointsCount() == 0)
                refusal = QStringLiteral("В калибровке нет активных точек: отчёт о калибровке не создан, в прибор "
                                         "ничего не записано.");
            if (!refusal.isEmpty())
                throw EFitwellError(refusal);
        }
        const std::lock_guard lock(conn.Lock);
        // A report is made only after a write that returned 0.
        code = RunCommandLineWrite(session, write, ecWriteFailed);
        if (code != 0 || !aReport)
            return;
        TCalibReportData data = RunReportData(session, aCalib.Calib.FFilePath, &write);
        try {
            // A failed ID request only sets reportError and returns. The code stays 0, and the
            // error is raised further down with the result attached.
            SetReportIdentification(data, session.ReadIdentification());
        } catch (const std::exception&) {
            reportError = QStringLiteral("Калибровка записана в прибор. Отчёт не создан: прибор не ответил на запрос ID.");
            return;
        }
        const QString error = WriteCalibReportPdf(data, report);
        if (!error.isEmpty())
            reportError = QStringLiteral("Ошибка: %1\nКалибровка записана в прибор. Отчёт не создан.").arg(error);
        else
            ui.Lines << QStringLiteral("Отчёт о калибровке сохранён в \"%1\"").arg(report);
    });
    // A two-line report error becomes two message lines.
    if (!reportError.isEmpty())
        ui.Lines << reportError.split(QLatin1Char('\n'));

    py::dict fields;
    fields["written"] = write.Written;
    // verified is None unless verify= was asked and the write happened.
    fields["verified"] = aVerify && write.Written ? py::object(py::bool_(write.Verified.Ok())) : py::object(py::none());
    fields["tech_number"] = ToPy(session.TechNumber());
    fields["as_found_file"] = OptionalText(write.AsFoundFile);
    fields["as_left_file"] = OptionalText(write.Verified.AsLeftFile);
    fields["write_log"] = ToPy(session.Scheme().GetReportFile(session.TechNumber()));
    // The report path is given only when the report was asked for, the write returned 0 and the
    // report was made.
    fields["report"] = aReport && reportError.isEmpty() && code == 0 ? py::object(ToPy(report)) : py::object(py::none());
    fields["mismatches"] = ToList(write.Verified.Mismatches);
    fields["stored_as"] = ToList(write.Verified.StoredAs);
    fields["holdings"] = OptionalText(write.Holdings);
    fields["messages"] = ToList(ui.Lines);
    // The result is built before any error is raised, so each error below can carry it as .result.
    py::object result = py::module_::import("qrm").attr("WriteResult")(**fields);
    if (!write.Written) {
        // The link failed during the write: the exchange's own error, with what the instrument holds.
        TExchangeResult r = write.Exchange;
        // A write that did not happen but reports no exchange failure is raised as NoAnswer.
        if (r.Ok())
            r = TExchangeResult(TExchangeFailure::NoAnswer);
        try {
            RaiseExchangeError(r, QStringLiteral("Запись калибровки"));
        } catch (py::error_already_set& e) {
            // The result is attached to the ExchangeError that RaiseExchangeError raised, and the
            // same error is rethrown.
            e.value().attr("result") = result;
            throw;
        }
    }
    if (code != 0 || !reportError.isEmpty()) {
        // A failed verification, when verify= was asked, gives the message first, then a report
        // error, then the verification's own error text. So a mismatch together with a failed
        // report reports the mismatch.
        const QString message = !write.Verified.Ok() && aVerify ? write.Verified.Text()
                                : !reportError.isEmpty()      ? reportError
                                                              : write.Verified.Error;
        py::object error = PyErrors().FitwellError(ToPy(message));
        error.attr("result") = result;
        error.attr("messages") = fields["messages"];
        PyErr_SetObject(PyErrors().FitwellError.ptr(), error.ptr());
        throw py::error_already_set();
    }
    return result;
}

} // namespace

void BindFitwell(py::module_& m)
{
    py::class_<TPyScheme>(m, "Scheme", R"(A Fitwell scheme: what the program knows about one instrument type
(where the calibration lies in its memory, limits, parameters, folders of its records).)")
        .def_static(
            "load",
            [](const std::string& aPath) {
                // A missing path raises FileNotFoundError. A file that is not ".otp" (any case)
                // must first pass SchemeFileRefusal; ".otp" files go straight to LoadScheme.
                const QString file = ToQ(aPath);
                if (!QFileInfo::exists(file)) {
                    PyErr_SetString(PyExc_FileNotFoundError, ("scheme file not found: " + aPath).c_str());
                    throw py::error_already_set();
                }
                auto s = std::make_shared<TQScheme>();
                try {
                    if (!file.endsWith(QLatin1String(".otp"), Qt::CaseInsensitive))
                        if (const QString refusal = SchemeFileRefusal(file); !refusal.isEmpty())
                            throw EFitwellError(refusal);
                    s->LoadScheme(file);
                } catch (const std::exception& e) {
                    RaiseError(PyErrors().FitwellError, ExceptionMessage(e));
                }
                // The new TPyScheme shares the loaded scheme; it is never copied afterwards.
                return TPyScheme{s};
            },
            py::arg("path"), "Loads a scheme file (text or scrambled \".otp\"); qrm.FitwellError when it is none.")
        .def_property_readonly("title", [](const TPyScheme& s) { return ToPy(s.Scheme->GetTitle()); })
        .def_property_readonly("path", [](const TPyScheme& s) { return ToPy(s.Scheme->FSchemeFilePath); })
        .def_property_readonly("guid", [](const TPyScheme& s) { return ToPy(s.Scheme->GUIDText()); })
        .def_property_readonly("x_name", [](const TPyScheme& s) { return ToPy(s.Scheme->FXName); })
        .def_property_readonly("y_name", [](const TPyScheme& s) { return ToPy(s.Scheme->FYName); })
        .def_property_readonly("x_limits", [](const TPyScheme& s) { return py::make_tuple(s.Scheme->FXMin, s.Scheme->FXMax); })
        .def_property_readonly("y_limits", [](const TPyScheme& s) { return py::make_tuple(s.Scheme->FYMin, s.Scheme->FYMax); })
        .def_property_readonly("max_points", [](const TPyScheme& s) { return s.Scheme->FMaxPointsCount; })
        .def_property_readonly(
            "parameters",
            [](const TPyScheme& s) {
                // Float parameters come first, then integer ones, in scheme order.
                py::list out;
                for (const auto& p : s.Scheme->FFloatCalibParameters)
                    out.append(ToPy(p.FName));
                for (const auto& p : s.Scheme->FIntegerCalibParameters)
                    out.append(ToPy(p.FName));
                return out;
            },
            "Names of the calibration parameters (float ones first).")
        .def_property_readonly(
            "calibs_folder",
            [](const TPyScheme& s) {
                // An error from finding or creating the folder becomes qrm.FitwellError.
                try {
                    return ToPy(s.Scheme->GetCalibsFolder());
                } catch (const std::exception& e) {
                    RaiseError(PyErrors().FitwellError, ExceptionMessage(e));
                }
            },
            "Where as-found and as-left files go (created when missing).")
        .def_property_readonly(
            "reports_folder",
            [](const TPyScheme& s) {
                try {
                    return ToPy(s.Scheme->GetReportsFolder());
                } catch (const std::exception& e) {
                    RaiseError(PyErrors().FitwellError, ExceptionMessage(e));
                }
            },
            "Where write logs go (created when missing).")
        .def("__repr__", [](const TPyScheme& s) { return "<qrm.Scheme " + ToStd(s.Scheme->GetTitle()) + ">"; });

    py::class_<TPyCalib, std::shared_ptr<TPyCalib>>(m, "Calibration", R"(A calibration of one channel: points (instrument
reading X against reference Y, active or not) and parameters, for one scheme. The curve is the
piecewise quadratic through neighbouring active points.)")
        .def(py::init([](const TPyScheme& aScheme) {
                 // SizeToScheme gives the new calibration the scheme's parameter lists and no
                 // points.
                 auto c = std::make_shared<TPyCalib>();
                 c->Scheme = aScheme.Scheme;
                 c->Calib.SizeToScheme(*c->Scheme);
                 return c;
             }),
             py::arg("scheme"), "An empty calibration with the scheme's default parameters.")
        .def_static("load", &LoadCalib, py::arg("path"), py::arg("scheme"),
                    "Loads a calibration file (Fitwell's own format or either import format).")
        .def("save", &SaveCalib, py::arg("path"),
             "Saves in Fitwell's format, atomically; returns the backup made of an old file with more active "
             "points (\"<file>.bak\"), else None.")
        .def_property_readonly("scheme", [](const TPyCalib& c) { return TPyScheme{c.Scheme}; })
        .def_property_readonly("path", [](const TPyCalib& c) { return OptionalText(c.Calib.FFilePath); })
        .def_property_readonly("tech_number", [](const TPyCalib& c) { return OptionalText(c.TechNumber); },
                               "The instrument's technological number, for a calibration read from one.")
        .def_property(
            "points",
            [](const TPyCalib& c) {
                py::list out;
                for (const TCalibPoint& p : c.Calib.Points)
                    out.append(PointOf(p));
                return out;
            },
            [](TPyCalib& c, const py::iterable& aPoints) {
                // Every item is turned into a tuple, so lists of two or three values work too, and
                // active defaults to True. The whole list is built before it is assigned, so a bad
                // item or too many points leaves the old points unchanged.
                std::vector<TCalibPoint> points;
                for (py::handle item : aPoints) {
                    const py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(item));
                    if (t.size() < 2 || t.size() > 3)
                        throw py::value_error("a point is (x, y) or (x, y, active)");
                    points.push_back(MakePoint(t[0].cast<double>(), t[1].cast<double>(), t.size() < 3 || t[2].cast<bool>()));
                }
                if (points.size() > MaxCalibPoints)
                    throw py::value_error("too many points");
                c.Calib.Points = std::move(points);
                c.Calib.FChanged = true;
            },
            "The points as qrm.Point (x, y, active); set from (x, y) or (x, y, active) tuples.")
        .def(
            "add_point",
            [](TPyCalib& c, double aX, double aY, bool aActive) {
                // The limit is checked before adding, so the count never passes MaxCalibPoints.
                if (c.Calib.Points.size() >= MaxCalibPoints)
                    throw py::value_error("too many points");
                c.Calib.Points.push_back(MakePoint(aX, aY, aActive));
                c.Calib.FChanged = true;
            },
            py::arg("x"), py::arg("y"), py::arg("active") = true)
        .def(
            "set_point",
            [](TPyCalib& c, long long aIndex, std::optional<double> aX, std::optional<double> aY,
               std::optional<bool> aActive) {
                // Only the given fields change. A new X also clears RawX, and a new Y clears RawY,
                // so neither raw form can disagree with its new value. FChanged is set even when
                // nothing was given.
                CheckIndex(c, aIndex);
                TCalibPoint& p = c.Calib.Points[size_t(aIndex)];
                if (aX) {
                    p.X = float(*aX);
                    p.RawX.clear();
                }
                if (aY) {
                    p.Y = float(*aY);
                    p.RawY.clear();
                }
                if (aActive)
                    p.Active = *aActive;
                c.Calib.FChanged = true;
            },
            py::arg("index"), py::kw_only(), py::arg("x") = py::none(), py::arg("y") = py::none(),
            py::arg("active") = py::none())
        .def(
            "remove_point",
            [](TPyCalib& c, long long aIndex) {
                // The index is checked first; the later points move down by one.
                CheckIndex(c, aIndex);
                c.Calib.Points.erase(c.Calib.Points.begin() + aIndex);
                c.Calib.FChanged = true;
            },
            py::arg("index"))
        .def("sort_points", [](TPyCalib& c) { c.Calib.SortPoints(); }, "Sorts the table by X.")
        .def_property_readonly("active_count", [](const TPyCalib& c) { return c.Calib.ActivePointsCount(); })
        .def_property_readonly("parameters", &Parameters, "The parameters by their scheme names (a copy).")
        .def("parameter", &GetParameter, py::arg("name"), "A parameter's value by its name or alias.")
        .def("set_parameter", &SetParameter, py::arg("name"), py::arg("value"))
        .def(
            "curve", [](const TPyCalib& c, double aX) { return c.Calib.CCalc(float(aX)); }, py::arg("x"),
            "The curve's value at x (0 with fewer than three active points).")
        .def(
            "write_refusal",
            [](const TPyCalib& c) { return OptionalText(CalibWriteRefusal(*c.Scheme, c.Calib)); },
            "Why this calibration cannot be written into an instrument of its scheme, or None.")
        .def("findings", &Findings,
             "What the engineer should decide on before a write, as qrm.Finding (kind, text, fault); "
             "write_calibration refuses faults and writes with warnings, as the command line does.")
        .def("__len__", [](const TPyCalib& c) { return c.Calib.Points.size(); })
        .def("__repr__", [](const TPyCalib& c) {
            // Gives, for example, "<qrm.Calibration 12 points, 10 active>".
            return "<qrm.Calibration " + std::to_string(c.Calib.Points.size()) + " points, "
                   + std::to_string(c.Calib.ActivePointsCount()) + " active>";
        });

    // Refused with ValueError while the connection has an operation open, or when it uses a baud
    // outside the record's table.
    m.def("read_calibration", &ReadCalibration, py::arg("conn"), py::arg("scheme"),
          "Reads the instrument's calibration (points and parameters, its technological number) as Fitwell "
          "does.");
    // The keyword-only defaults are asfound=True and verify=True, with no report and with the
    // instrument's own number.
    m.def("write_calibration", &WriteCalibration, py::arg("conn"), py::arg("scheme"), py::arg("calib"),
          py::kw_only(), py::arg("asfound") = true, py::arg("verify") = true, py::arg("report") = py::none(),
          py::arg("tech_number") = py::none(),
          R"(Writes the calibration with the command line's steps and records (fitwell /writeandterminate):
the checks before it (faults refuse with qrm.FitwellError, warnings go to messages), with asfound
the instrument's calibration kept first as "<tech>_asfound_<time>", the write and its write log,
with verify the read-back compared byte for byte and kept as "<tech>_asleft_<time>", and a PDF
report when report= names one. tech_number: the records' number; a different number in the
instrument refuses the write (None: the instrument's own). Returns qrm.WriteResult; a failed
write raises the ExchangeError of its kind, a failed read-back qrm.FitwellError, each with .result.)");
    // Sets the program path that the core uses in place of its own.
    m.def("_set_program", [](const std::string& aPath) { SetProgramFilePathOverride(ToQ(aPath)); });
    // Returns the program name as the core reports it.
    m.def("_program_name", [] { return ToPy(ProgramName()); });
}
