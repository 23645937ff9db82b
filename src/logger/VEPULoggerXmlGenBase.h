#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace nubix {
struct VEPULocation_t;
struct VEPUAddress_t;
struct VEPUBptRequest_t;
struct VEPUBptCondition_t;
struct VEPUBptInfo_t;
struct VEPUCacheInfo_t;
struct VEPUException_t;
struct VEPUExecMode_t;
struct VEPUResetLevel_t;
struct VEPUFactoryErrorMessage_t;
struct VEPUMemBlockInfo_t;
struct VEPUMemSpaceInfo_t;
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;
struct VEPUPipeStage_t;
struct VEPUPipeStageField_t;
struct VEPUReg_t;
struct VEPURegGroup_t;
struct VEPURegInfo_t;
struct VEPUTargetFeatures_t;
struct VEPUTargetInfo_t;
}  // namespace nubix

namespace VEPU2Logger {

// Writes one XML call log. Whenever no call is in progress the file on disk is a complete document: every step
// ends the file with a provisional closing text (the tail), which the next step writes over. While a call is being
// forwarded the file ends with that call's end-tag line, so a log cut off then lacks only the root end tag.
//
// Not thread-safe: the call logger drives it under its lock. Write errors after the file was opened are not
// reported; a log that cannot be opened is reported once on standard error and all writes are dropped.
class VEPULoggerXmlGenBase {
public:
    using NameTable = std::map<uint32_t, std::string>;

    VEPULoggerXmlGenBase(std::string logName, std::string interfaceVersion);
    virtual ~VEPULoggerXmlGenBase();
    VEPULoggerXmlGenBase(const VEPULoggerXmlGenBase&) = delete;
    VEPULoggerXmlGenBase& operator=(const VEPULoggerXmlGenBase&) = delete;

    virtual void setWriteTail(bool enabled);
    // Opens the file (logName, "-", the process id, ".xml"; a further "-2", "-3" when another log of the process
    // already used that name) and writes the header and the first tail.
    virtual void openLog();
    // Writes the root end tag and closes the file. During a call, that call's end-tag line stays.
    virtual void finishLog();
    // The root end tag when final, else the end-tag line of the call name; flushed.
    virtual void writeTail(bool final, std::string_view name);
    virtual void interruptCall(std::string_view name);
    // Makes the element of call number the open one again and writes its return time. Returns name.
    virtual std::string_view continueCall(uint32_t number, std::string_view name);
    virtual void writeElapsedTime(std::string_view name, bool asElement);
    virtual void writeTag(std::string_view name, bool open, bool newline);
    virtual void openCallElement(std::string_view name);
    virtual void writeEndTag(std::string_view name);
    virtual void writeIndent(bool opening);
    virtual void writeNull(std::string_view name);
    virtual void writePointer(std::string_view name, const void* value);
    virtual void nextCallNumber();
    virtual uint32_t getCallNumber() const;

    // Value writers: one element at the current depth.
    void writeUInt(std::string_view name, uint64_t value);
    void writeUIntPtr(std::string_view name, const uint32_t* value);
    void writeBool(std::string_view name, bool value);
    void writeBoolPtr(std::string_view name, const bool* value);
    void writeBoolArray(std::string_view name, const bool* values, uint32_t count);
    void writeString(std::string_view name, std::string_view text);
    // Null gives the NULL element. The text ends at its first zero byte.
    void writeCString(std::string_view name, const char* text);
    // A counted buffer: the text ends at its first zero byte or after length bytes, whichever comes first.
    void writeCString(std::string_view name, const char* buffer, uint64_t length);
    void writeCharArray(std::string_view name, const char* chars, uint32_t count);
    void writeHex(std::string_view name, uint64_t value, unsigned digits);
    void writeValue128(std::string_view name, const uint8_t* bytes16);
    void writeUInt32Array(std::string_view name, const uint32_t* values, uint32_t count, bool hex);
    void writeUInt64Array(std::string_view name, const uint64_t* values, uint32_t count, bool hex);
    void writeByteArray(std::string_view name, const uint8_t* bytes, uint32_t count, bool hex);
    void writeReturnStatus(std::string_view name, uint32_t status);
    // A value element holding text, escaped.
    void writeText(std::string_view name, std::string_view text) { writeString(name, text); }

    // The name of an enumeration value from its table; a value beyond the table is the fallback text, the value in
    // hexadecimal and then suffix, which is escaped.
    void writeEnumeration(std::string_view name, uint32_t value, const char* const* names, size_t count,
                          std::string_view fallback, std::string_view suffix = {});
    template <size_t N>
    void writeEnumeration(std::string_view name, uint32_t value, const std::array<const char*, N>& names,
                          std::string_view fallback, std::string_view suffix = {}) {
        writeEnumeration(name, value, names.data(), N, fallback, suffix);
    }

    // Record and enumeration writers.
    void writeAddress(std::string_view name, const nubix::VEPULocation_t& location);
    void writeFullAddress(std::string_view name, const nubix::VEPUAddress_t& address);
    void writeBptRequest(std::string_view name, const nubix::VEPUBptRequest_t* request);
    void writeFormalCondition(std::string_view name, const nubix::VEPUBptCondition_t& condition);
    void writeBptList(std::string_view name, const nubix::VEPUBptInfo_t* list, uint32_t count);
    void writeCacheInfo(std::string_view name, const nubix::VEPUCacheInfo_t* info);
    void writeExceptionList(std::string_view name, const nubix::VEPUException_t* list, uint32_t count);
    void writeExecModeRecord(std::string_view name, const nubix::VEPUExecMode_t& mode);
    void writeExecModeList(std::string_view name, const nubix::VEPUExecMode_t* list, uint32_t count);
    void writeResetLevelList(std::string_view name, const nubix::VEPUResetLevel_t* list, uint32_t count);
    void writeFactoryError(std::string_view name, const nubix::VEPUFactoryErrorMessage_t& error);
    void writeFactoryErrorPtr(std::string_view name, const nubix::VEPUFactoryErrorMessage_t* error);
    void writeMemBlockInfo(const nubix::VEPUMemBlockInfo_t& info);
    void writeMemBlockInfoList(std::string_view name, const nubix::VEPUMemBlockInfo_t* list, uint32_t count);
    void writeMemSpaceInfo(const nubix::VEPUMemSpaceInfo_t& info);
    void writeMemSpaceInfoList(std::string_view name, const nubix::VEPUMemSpaceInfo_t* list, uint32_t count);
    void writeOverlayIdList(std::string_view name, const uint32_t* list, uint32_t count);
    void writeParameterInfo(std::string_view name, const nubix::VEPUParameterInfo_t& info);
    void writeParameterInfoPtr(std::string_view name, const nubix::VEPUParameterInfo_t* info);
    void writeParameterInfoList(std::string_view name, const nubix::VEPUParameterInfo_t* list, uint32_t count);
    void writeParameterValueList(std::string_view name, const nubix::VEPUParameterValue_t* list, uint32_t count);
    void writePipeStageList(std::string_view name, const nubix::VEPUPipeStage_t* list, uint32_t count);
    void writePipeStageFieldList(std::string_view name, const nubix::VEPUPipeStageField_t* list, uint32_t count);
    void writeRegData(std::string_view name, const nubix::VEPUReg_t& value);
    void writeRegDataList(std::string_view name, const nubix::VEPUReg_t* list, uint32_t count);
    void writeRegGroupList(std::string_view name, const nubix::VEPURegGroup_t* list, uint32_t count);
    void writeRegInfo(const nubix::VEPURegInfo_t& info);
    void writeRegInfoList(std::string_view name, const nubix::VEPURegInfo_t* list, uint32_t count);
    void writeTargetFeatures(std::string_view name, const nubix::VEPUTargetFeatures_t* features);
    void writeTargetInfo(std::string_view name, const nubix::VEPUTargetInfo_t& info);
    void writeTargetInfoPtr(std::string_view name, const nubix::VEPUTargetInfo_t* info);
    void writeExecMode(std::string_view name, uint32_t mode);
    void writeExecModePtr(std::string_view name, const uint32_t* mode);
    void writeBptConfigure(std::string_view name, uint32_t value);
    void writeExceptionAction(std::string_view name, uint32_t value);
    void writeRegAccess(std::string_view name, uint32_t value);
    void writeValueDataType(std::string_view name, uint32_t value);
    void writeBptFeatures(std::string_view name, uint32_t flags);
    void writeTriggerType(std::string_view name, uint32_t flags);
    void writeEndianness(std::string_view name, uint8_t value);

    // The file name chosen by openLog; empty before.
    const std::string& fileName() const { return fileName_; }

protected:
    // The name tables that address and register-value records are named from; borrowed, may be null.
    const NameTable* memSpaceNameTable_ = nullptr;
    const NameTable* registerNameTable_ = nullptr;

    void writeAttribute(std::string_view name, std::string_view value);
    void writeAttribute(std::string_view name, uint64_t value);
    void put(std::string_view text);
    void putLineEnd();
    void putDecimal(uint64_t value);
    void putHex(uint64_t value, unsigned digits);
    void putCleanName(std::string_view name);
    void putEscaped(std::string_view text);
    void writeComment(std::string_view text);

    uint32_t depth_ = 0;
    uint32_t callCount_ = 0;

private:
    void openValue(std::string_view name) { writeTag(name, true, false); }
    void openContainer(std::string_view name) { writeTag(name, true, true); }
    // A long list goes to the file in pieces, so that memory use does not grow with it.
    void closeContainer(std::string_view name) {
        writeTag(name, false, true);
        spillIfLarge();
    }
    void writeFlagSet(std::string_view name, uint32_t flags, std::string_view prefix, const char* const* names,
                      unsigned count);

    uint64_t position() const { return bufferStart_ + buffer_.size(); }
    void moveTo(uint64_t position);
    void spillIfLarge();
    void writeOut();
    void flushFile();

    std::string logName_;
    std::string interfaceVersion_;
    std::string fileName_;
    std::string rootName_;  // cleaned root element name, process id included
    std::string rootEndTag_;
    std::string tailText_;
    std::ofstream file_;
    bool fileUsable_ = false;
    bool tailEnabled_ = true;
    uint64_t tailPosition_ = 0;
    std::string currentCallName_;
    bool callOpen_ = false;
    std::chrono::steady_clock::time_point startTime_;

    // Text not yet in the file. It belongs at bufferStart_; the file has been written up to fileEnd_.
    std::string buffer_;
    uint64_t bufferStart_ = 0;
    uint64_t fileEnd_ = 0;
    bool seekBeforeWrite_ = false;
    std::string scratch_;
};

// The text of one XML element name: an empty name is "emptyIdent"; letters, "_", and (not first) digits, "-" and
// "." stay; every other byte becomes "_".
std::string cleanElementName(std::string_view name);

}  // namespace VEPU2Logger
