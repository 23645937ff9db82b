#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "logger/VEPU2LoggerXmlGenRun.h"

namespace VEPU2Logger {

inline constexpr size_t kCallCount = 52;
inline constexpr size_t kDisassemblerCallCount = 12;
inline constexpr size_t kCallbackCount = 13;

// What a call logger shares with its callback and disassembler loggers: the log, the switches, the window and the
// records kept from results. Callback loggers that a target may still call after the logger is gone keep it alive.
struct CallLogState {
    explicit CallLogState(const std::string& logName) : writer(logName.c_str()) {}

    // Returns whether the call with this number is inside the call-number window. Equal ends select every call;
    // a window whose end lies before its start is open-ended.
    bool isInCallWindow(uint32_t callNumber) const {
        if (fromCallNo == toCallNo) {
            return true;
        }
        if (toCallNo < fromCallNo) {
            return callNumber >= fromCallNo;
        }
        return callNumber >= fromCallNo && callNumber <= toCallNo;
    }

    // Guards every member below and the log file. Recursive: a callback on the thread of a logged call, or a call
    // made from inside such a callback, logs while that call is forwarded. Never held while a target, disassembler
    // or callback object runs.
    std::recursive_mutex mutex;
    VEPU2LoggerXmlGenRun writer;
    std::array<bool, kCallCount> callFlags{};
    std::array<bool, kDisassemblerCallCount> disassemblerFlags{};
    std::array<bool, kCallbackCount> callbackFlags{};
    uint32_t fromCallNo = 0;
    uint32_t toCallNo = 0;
    VEPULoggerXmlGenBase::NameTable memSpaceNames;
    VEPULoggerXmlGenBase::NameTable registerNames;
    std::map<uint32_t, std::array<uint8_t, 8>> cacheGeometry;
    bool finished = false;  // the log is complete; nothing more is written
};

}  // namespace VEPU2Logger
