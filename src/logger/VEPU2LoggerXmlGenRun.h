#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logger/VEPULoggerXmlGenBase.h"

namespace VEPU2Logger {

// The writer of a log of debug-interface calls: call elements carry the calling thread, and those of disassembler
// calls the disassembler's address.
class VEPULoggerXmlGenRunBase : public VEPULoggerXmlGenBase {
public:
    VEPULoggerXmlGenRunBase(std::string logName, std::string interfaceVersion);

    void openCallElement(std::string_view name) override;
    virtual void openCallElementWithThread(std::string_view name, const void* disassembler);
    // Closes an open call element (noting the interruption), numbers the new call and opens its element.
    // Returns the new call's number.
    virtual uint32_t beginCall(std::string_view name);

    // The tables that name memory spaces and registers in the log. Borrowed: they must outlive every write.
    void setNameTables(const NameTable* memSpaceNames, const NameTable* registerNames);
};

// The writer that a call logger owns; the interface version in its header is "VEPU 2.0".
class VEPU2LoggerXmlGenRun : public VEPULoggerXmlGenRunBase {
public:
    explicit VEPU2LoggerXmlGenRun(const char* logName);
    ~VEPU2LoggerXmlGenRun() override;
};

}  // namespace VEPU2Logger
