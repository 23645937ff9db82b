#pragma once

#include <iosfwd>
#include <string>

#include "support/process/GlobalData.h"

namespace hx {

// Writes the parameters that components recorded in the process's GlobalData, when KORRIN_LOGPARAMS asks for it:
// to the file that KORRIN_LOGPARAMS_FILE names, or else to standard output. The recording is done elsewhere.
class ParamsLogger {
public:
    // KORRIN_LOGPARAMS is set, and neither empty nor "0".
    static bool isEnabled();

    // The process's parameter log.
    static ParameterLog& instance();

    // Per component, in name order: a banner of three lines, then "name: value" per parameter. Nothing when the
    // log is disabled.
    static void writeTo(const ParameterLog& log, std::ostream& out);

    // Replaces the file's contents with the log. A file that cannot be opened or written is reported on standard
    // error.
    static void writeToFile(const ParameterLog& log, const std::string& fileName);

    // Writes to KORRIN_LOGPARAMS_FILE, or to standard output when it is unset or cannot be opened.
    static void writeLog(const ParameterLog& log);
};

}  // namespace hx
