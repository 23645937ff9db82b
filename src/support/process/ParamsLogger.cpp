#include "support/process/ParamsLogger.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "support/util/Environment.h"

namespace hx {
namespace {

constexpr const char* kEnableVariable = "KORRIN_LOGPARAMS";
constexpr const char* kFileVariable = "KORRIN_LOGPARAMS_FILE";
constexpr const char* kStarLine = "#******************************************************";

void reportUnopened(const std::string& fileName) {
    std::fprintf(stderr, "ParamsLogger: Unable to open file '%s'", fileName.c_str());
}

}  // namespace

bool ParamsLogger::isEnabled() {
    if (!isEnVarSetNoThrow(kEnableVariable)) {
        return false;
    }
    std::string value;
    try {
        getEnVarIfSet(kEnableVariable, value);
    } catch (const std::exception&) {
        return false;
    }
    return !value.empty() && value != "0";
}

ParameterLog& ParamsLogger::instance() {
    return *globalData().parameterLog;
}

void ParamsLogger::writeTo(const ParameterLog& log, std::ostream& out) {
    if (!isEnabled()) {
        return;
    }
    for (const auto& [component, parameters] : log) {
        out << kStarLine << std::endl << "# " << component << std::endl << kStarLine << std::endl;
        for (const auto& [name, value] : parameters) {
            out << name << ": " << value << std::endl;
        }
    }
}

void ParamsLogger::writeToFile(const ParameterLog& log, const std::string& fileName) {
    if (!isEnabled()) {
        return;
    }
    std::ofstream file(fileName, std::ios::out | std::ios::trunc);
    if (!file) {
        reportUnopened(fileName);
        return;
    }
    writeTo(log, file);
    file.close();
    if (file.fail()) {
        std::fprintf(stderr, "ParamsLogger: Unable to write file '%s'\n", fileName.c_str());
    }
}

void ParamsLogger::writeLog(const ParameterLog& log) {
    if (!isEnabled()) {
        return;
    }
    std::string fileName;
    if (isEnVarSetNoThrow(kFileVariable)) {
        try {
            fileName = getEnVar(kFileVariable);
        } catch (const std::exception&) {
            fileName.clear();
        }
    }
    if (!fileName.empty() && !std::ofstream(fileName, std::ios::out | std::ios::trunc)) {
        reportUnopened(fileName);
        fileName.clear();
    }
    if (!fileName.empty()) {
        writeToFile(log, fileName);
    } else {
        writeTo(log, std::cout);
    }
}

}  // namespace hx
