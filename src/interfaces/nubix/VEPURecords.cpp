#include "interfaces/nubix/VEPURecords.h"

#include <algorithm>
#include <type_traits>

#include "interfaces/nubix/VEPUTextField.h"

namespace nubix {

namespace {

uint8_t flag(bool value) {
    return value ? 1 : 0;
}

}  // namespace

VEPUTargetInfo_t::VEPUTargetInfo_t(uint32_t id, const char* targetName, const char* instanceName, const char* version,
                                   const char* description, const char* componentType, uint32_t numberOfParameters,
                                   bool executesSoftware, uint32_t isHardwareModel, const char* systemName,
                                   uint32_t systemID, const char* systemDescription, bool canRunInBackground)
    : id(id),
      numberOfParameters(numberOfParameters),
      executesSoftware(flag(executesSoftware)),
      isHardwareModel(isHardwareModel),
      systemID(systemID),
      canRunInBackground(flag(canRunInBackground)) {
    copyToField(this->targetName, targetName);
    copyToField(this->instanceName, instanceName);
    copyToField(this->version, version);
    copyToField(this->description, description);
    copyToField(this->componentType, componentType);
    copyToField(this->systemName, systemName);
    copyToField(this->systemDescription, systemDescription);
}

VEPUTargetFeatures_t::VEPUTargetFeatures_t(
    const char* targetName, const char* targetVersion, uint32_t nrBreakpointsAvailable, bool fOverlaySupportAvailable,
    bool fProfilingAvailable, uint32_t nrResetLevels, uint32_t nrExecModes, uint32_t nrExceptions, uint32_t nrMemSpaces,
    uint32_t nrRegisterGroups, uint32_t nrPipeStages, uint32_t nPCRegNum, uint16_t handledBreakpoints,
    uint32_t nrOfHWThreads, int32_t extendedFeaturesRegNum, const char* canonicalRegisterDescription,
    const char* canonicalMemoryDescription, bool canCompleteMultipleInstructionsPerCycle)
    : nrBreakpointsAvailable(nrBreakpointsAvailable),
      fOverlaySupportAvailable(flag(fOverlaySupportAvailable)),
      fProfilingAvailable(flag(fProfilingAvailable)),
      nrResetLevels(nrResetLevels),
      nrExecModes(nrExecModes),
      nrExceptions(nrExceptions),
      nrMemSpaces(nrMemSpaces),
      nrRegisterGroups(nrRegisterGroups),
      nrPipeStages(nrPipeStages),
      nPCRegNum(nPCRegNum),
      handledBreakpoints(handledBreakpoints),
      nrOfHWThreads(nrOfHWThreads),
      nExtendedTargetFeaturesRegNumValid(flag(extendedFeaturesRegNum != VEPU_NO_EXTENDED_FEATURES_REGISTER)),
      nExtendedTargetFeaturesRegNum(static_cast<uint32_t>(extendedFeaturesRegNum)),
      canCompleteMultipleInstructionsPerCycle(flag(canCompleteMultipleInstructionsPerCycle)) {
    copyToField(this->targetName, targetName);
    copyToField(this->targetVersion, targetVersion);
    copyToField(this->canonicalRegisterDescription, canonicalRegisterDescription);
    copyToField(this->canonicalMemoryDescription, canonicalMemoryDescription);
}

VEPUParameterInfo_t::VEPUParameterInfo_t(uint32_t id, const char* name, uint32_t dataType, const char* description,
                                         uint32_t isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                         const char* defaultString)
    : id(id),
      dataType(dataType),
      isRunTime(isRunTime),
      minValue(minValue),
      maxValue(maxValue),
      defaultValue(defaultValue) {
    copyToField(this->name, name);
    copyToField(this->description, description);
    copyToField(this->defaultString, defaultString);
}

VEPUParameterValue_t::VEPUParameterValue_t(uint32_t parameterID, uint32_t dataType, int64_t intValue,
                                           const char* stringValue)
    : parameterID(parameterID), dataType(dataType), intValue(intValue) {
    copyToField(this->stringValue, stringValue);
}

VEPURegGroup_t::VEPURegGroup_t(uint32_t groupID, const char* description, uint32_t numRegsInGroup, const char* name,
                               bool isPseudo)
    : groupID(groupID), numRegsInGroup(numRegsInGroup), isPseudo(flag(isPseudo)) {
    copyToField(this->description, description);
    copyToField(this->name, name);
}

VEPURegInfo_t::VEPURegInfo_t(const char* name, const char* description, uint32_t regNumber, uint32_t bitsWide,
                             uint32_t hasSideEffects, uint64_t details, uint32_t display, const char* fpFormat,
                             uint32_t numSymbols, const char* const* symbols, uint32_t lsbOffset, uint32_t dwarfIndex,
                             bool isProfiled, bool isPipeStageField, uint32_t threadID, uint32_t attribute,
                             uint32_t canonicalRegisterNumber)
    : regNumber(regNumber),
      bitsWide(bitsWide),
      hasSideEffects(hasSideEffects),
      details{static_cast<uint32_t>(details & 0xFFFFFFFFu), static_cast<uint32_t>(details >> 32)},
      display(display),
      numSymbols(numSymbols),
      symbols(symbols),
      lsbOffset(lsbOffset),
      dwarfIndex(dwarfIndex),
      isProfiled(flag(isProfiled)),
      isPipeStageField(flag(isPipeStageField)),
      threadID(threadID),
      attribute(attribute),
      canonicalRegisterNumber(canonicalRegisterNumber) {
    copyToField(this->name, name);
    copyToField(this->description, description);
    copyToField(this->fpFormat, fpFormat);
}

VEPUMemBlockInfo_t::VEPUMemBlockInfo_t(const char* name, const char* description, uint16_t id, uint16_t parentID,
                                       uint64_t startAddr, uint64_t endAddr, uint32_t cyclesToAccess,
                                       uint32_t readWrite, const uint32_t* supportedMultiplesOfMAU, uint8_t endianness,
                                       uint8_t invariance)
    : id(id),
      parentID(parentID),
      startAddr(startAddr),
      endAddr(endAddr),
      cyclesToAccess(cyclesToAccess),
      readWrite(readWrite),
      endianness(endianness),
      invariance(invariance) {
    copyToField(this->name, name);
    copyToField(this->description, description);
    if (supportedMultiplesOfMAU != nullptr) {
        std::copy_n(supportedMultiplesOfMAU, VEPU_MAU_MULTIPLES_COUNT, this->supportedMultiplesOfMAU);
    }
}

VEPUBptRequest_t::VEPUBptRequest_t(VEPUAddress_t address, uint64_t sizeOfAddressRange, uint32_t enabled,
                                   const char* conditions, bool useFormalCondition, VEPUBptCondition_t formalCondition,
                                   uint32_t type, uint32_t regNumber, uint32_t temporary, uint8_t triggerType,
                                   uint32_t continueExecution)
    : address(address),
      sizeOfAddressRange(sizeOfAddressRange),
      enabled(enabled),
      useFormalCondition(flag(useFormalCondition)),
      formalCondition(formalCondition),
      type(type),
      regNumber(regNumber),
      temporary(temporary),
      triggerType(triggerType),
      continueExecution(continueExecution) {
    copyToField(this->conditions, conditions);
}

// Records cross the interfaces by pointer and are copied by value, also byte-wise by models and the wire code.
static_assert(std::is_trivially_copyable_v<VEPUTargetInfo_t>);
static_assert(std::is_trivially_copyable_v<VEPUTargetFeatures_t>);
static_assert(std::is_trivially_copyable_v<VEPUParameterInfo_t>);
static_assert(std::is_trivially_copyable_v<VEPUParameterValue_t>);
static_assert(std::is_trivially_copyable_v<VEPURegGroup_t>);
static_assert(std::is_trivially_copyable_v<VEPURegInfo_t>);
static_assert(std::is_trivially_copyable_v<VEPUMemBlockInfo_t>);
static_assert(std::is_trivially_copyable_v<VEPUBptRequest_t>);

}  // namespace nubix
