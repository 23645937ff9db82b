#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kova/codec/KovaValue.h"

// The structured records that Kova functions exchange. Each is a U64JSON object with fixed member names; readers
// ignore members they do not know, and a missing mandatory member or a mistyped member fails the whole read (the
// fields read so far stay in the record).
namespace kova::r0main {

class KovaU64JsonWriter;
class KovaU64JsonReader;

constexpr uint64_t kNoId = ~uint64_t{0};

// One symbolic value of a resource.
struct EnumElementInfo {
    KovaValue value;
    std::string symbol;
    std::string description;
};

// The parameter part of a resource.
struct ParameterInfo {
    std::vector<uint64_t> defaultData;
    std::string defaultString;
    std::vector<uint64_t> min;
    std::vector<uint64_t> max;
    bool initOnly = false;
    bool topology = false;
};

// The register part of a resource.
struct RegisterInfo {
    uint64_t canonicalRn = 0;
    bool hasCanonicalRn = false;
    uint64_t lsbOffset = kNoId;
    std::vector<uint64_t> writeMask;
    std::vector<uint64_t> resetData;
    std::string resetString;
    uint64_t addressOffset = 0;
    bool hasAddressOffset = false;
    std::string breakpointSupport = "?";
};

// One register, parameter or other resource of an instance.
struct ResourceInfo {
    uint64_t rscId = kNoId;
    std::string name;
    std::string cname;
    std::string description;
    uint64_t bitWidth = 0;
    std::string type;  // "numeric", "numericSigned", "numericFp", "string", ...
    std::vector<EnumElementInfo> enums;
    std::string rwMode;
    uint64_t subRscId = kNoId;
    KovaValueMap tags;
    uint64_t parentRscId = kNoId;
    bool isParameter = false;
    ParameterInfo parameterInfo;
    bool isRegister = false;
    RegisterInfo registerInfo;
};

// One registered instance.
struct InstanceInfo {
    uint64_t instId = 0;
    std::string instName;
    std::string connectionInfo;
    KovaValueMap properties;
};

// The answer of instance_ping2; numbers that were absent are all ones.
struct PingResult {
    KovaValue payload;
    uint64_t seqNr = kNoId;
    uint64_t recursive = kNoId;
    uint64_t numCallsOk = kNoId;
    std::vector<int32_t> errors;
};

// The answer of simulationTime_get.
struct SimulationTimeObject {
    uint64_t ticks = 0;
    uint64_t tickHz = 0;
    bool running = false;
};

// One problem found while instantiating a plug-in.
struct InstantiationError {
    std::string severity;
    std::string code;
    std::string message;
    std::string parameterName;
};

void writeResourceInfo(KovaU64JsonWriter& writer, const ResourceInfo& record);
void writeRegisterInfo(KovaU64JsonWriter& writer, const RegisterInfo& record);
void writeParameterInfo(KovaU64JsonWriter& writer, const ParameterInfo& record);
void writeEnumElementInfo(KovaU64JsonWriter& writer, const EnumElementInfo& record);
void writeInstanceInfo(KovaU64JsonWriter& writer, const InstanceInfo& record);
void writeInstanceInfoArray(KovaU64JsonWriter& writer, const std::vector<InstanceInfo>& records);
void writeInstantiationErrors(KovaU64JsonWriter& writer, const std::vector<InstantiationError>& records);

// Each opens the object at the reader's cursor and leaves the cursor after it.
void readResourceInfo(KovaU64JsonReader& reader, ResourceInfo& record);
void readRegisterInfo(KovaU64JsonReader& reader, RegisterInfo& record);
void readParameterInfo(KovaU64JsonReader& reader, ParameterInfo& record);
void readEnumElementInfo(KovaU64JsonReader& reader, EnumElementInfo& record);
void readInstanceInfo(KovaU64JsonReader& reader, InstanceInfo& record);
// An array of records; the vector holds the elements read, growing as they are read.
void readInstanceInfoArray(KovaU64JsonReader& reader, std::vector<InstanceInfo>& records);
void readInstantiationErrors(KovaU64JsonReader& reader, std::vector<InstantiationError>& records);

}  // namespace kova::r0main
