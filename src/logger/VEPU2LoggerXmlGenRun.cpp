#include "logger/VEPU2LoggerXmlGenRun.h"

#include "os/Platform.h"
#include "os/Process.h"

namespace VEPU2Logger {

VEPULoggerXmlGenRunBase::VEPULoggerXmlGenRunBase(std::string logName, std::string interfaceVersion)
    : VEPULoggerXmlGenBase(std::move(logName), std::move(interfaceVersion)) {}

void VEPULoggerXmlGenRunBase::openCallElement(std::string_view name) {
    openCallElementWithThread(name, nullptr);
}

void VEPULoggerXmlGenRunBase::openCallElementWithThread(std::string_view name, const void* disassembler) {
    writeIndent(true);
    ++depth_;
    put("<");
    putCleanName(name);
    writeAttribute("call_num", callCount_);
    putLineEnd();
    writeElapsedTime("call_time", false);
    putLineEnd();
    writeIndent(false);
    writeAttribute("threadId", os::threadId());
    if (disassembler != nullptr) {
        put(" disassembler_address=\"0x");
        putHex(reinterpret_cast<uintptr_t>(disassembler), 16);
        put("\"");
    }
    put(">");
    putLineEnd();
}

uint32_t VEPULoggerXmlGenRunBase::beginCall(std::string_view name) {
    interruptCall(name);
    nextCallNumber();
    openCallElement(name);
    return callCount_;
}

void VEPULoggerXmlGenRunBase::setNameTables(const NameTable* memSpaceNames, const NameTable* registerNames) {
    memSpaceNameTable_ = memSpaceNames;
    registerNameTable_ = registerNames;
}

VEPU2LoggerXmlGenRun::VEPU2LoggerXmlGenRun(const char* logName)
    : VEPULoggerXmlGenRunBase(logName != nullptr ? logName : "", "VEPU 2.0") {}

VEPU2LoggerXmlGenRun::~VEPU2LoggerXmlGenRun() = default;

}  // namespace VEPU2Logger
