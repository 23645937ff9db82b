// Construction, the parameter file, sub-logger bookkeeping and destruction of the call logger. The logged calls
// themselves are in VEPULoggerCalls.cpp.

#include "logger/VEPULogger.h"

#include <fstream>
#include <iostream>
#include <mutex>
#include <string_view>

#include "logger/CallLogState.h"
#include "logger/ParameterFile.h"
#include "logger/VEPUCallbackLogger.h"
#include "logger/VEPUDisassemblerLogger.h"

namespace VEPU2Logger {
namespace {

// Callback loggers that a target accepted and never gave back when their call logger went away. The target may
// still call them, so they are never freed; their log is finished, so they only forward.
struct OrphanedCallbackLoggers {
    std::mutex mutex;  // guards loggers
    std::vector<std::unique_ptr<VEPUCallbackLogger>> loggers;
};

OrphanedCallbackLoggers& orphanedCallbackLoggers() {
    static auto* orphans = new OrphanedCallbackLoggers;
    return *orphans;
}

}  // namespace

VEPULogger::VEPULogger(nubix::VEPU* target, std::string logName, std::string parameterFileName) : target_(target) {
    if (target == nullptr) {
        throw VEPULoggerException("Uninitialised VEPU object");
    }
    state_ = std::make_shared<CallLogState>(logName);
    state_->callFlags.fill(true);
    state_->disassemblerFlags.fill(true);
    state_->callbackFlags.fill(true);
    readParameterFile(parameterFileName);
    state_->writer.setNameTables(&state_->memSpaceNames, &state_->registerNames);
    std::lock_guard lock(state_->mutex);
    state_->writer.openLog();
}

VEPULogger::~VEPULogger() {
    {
        std::lock_guard lock(state_->mutex);
        state_->writer.finishLog();
        state_->finished = true;
    }
    disassemblerLoggers_.clear();
    std::vector<std::unique_ptr<VEPUCallbackLogger>> stillHeld;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& entry : callbackLoggers_) {
            if (entry->heldByTarget) {
                stillHeld.push_back(std::move(entry->logger));
            }
        }
        callbackLoggers_.clear();
    }
    if (!stillHeld.empty()) {
        OrphanedCallbackLoggers& orphans = orphanedCallbackLoggers();
        std::lock_guard lock(orphans.mutex);
        for (auto& logger : stillHeld) {
            orphans.loggers.push_back(std::move(logger));
        }
    }
}

const std::string& VEPULogger::logFileName() const {
    return state_->writer.fileName();
}

void VEPULogger::readParameterFile(const std::string& fileName) {
    if (fileName.empty()) {
        return;
    }
    std::ifstream file(fileName, std::ios::in | std::ios::binary);
    if (!file) {
        std::cerr << "Unable to open parameter file \"" << fileName << "\"" << std::endl;
        return;
    }
    LoggerSettings settings{state_->callFlags, state_->disassemblerFlags, state_->callbackFlags, state_->fromCallNo,
                            state_->toCallNo};
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!applyParameterLine(line, settings)) {
            std::cout << line << " does not represent a valid method identifier, unable to process the line."
                      << std::endl;
        }
    }
}

}  // namespace VEPU2Logger
