// The module's entry: exceptions first, then the links, Fitwell and the rig.

#include "pyglue.h"

PYBIND11_MODULE(_qrm, m)
{
    m.doc() = "The maker's instruments from Python: links, Fitwell's calibrations and the rig (qrm's C++ core).";
    m.attr("__version__") = QRM_PYTHON_VERSION_TEXT;
    m.attr("_fitwell_installed") = QRM_PYTHON_FITWELL_INSTALLED;
    m.attr("_fitwell_built") = QRM_PYTHON_FITWELL_BUILT;
    RegisterErrors(m);
    BindExchange(m);
    BindFitwell(m);
    BindRig(m);
}
