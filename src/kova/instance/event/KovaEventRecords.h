#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kova/codec/KovaValue.h"

namespace kova::r0main {

class KovaU64JsonObjectReader;
class KovaU64JsonReader;
class KovaU64JsonWriter;

// One symbolic value of an argument or field.
struct EnumElementInfo {
    KovaValue value;
    std::string symbol;
    std::string description;
};

// A typed-value description: a function argument, an event-source option, a transaction attribute.
struct ArgumentInfo {
    std::string type;
    std::string description;
    std::vector<EnumElementInfo> enums;
    bool optional = false;
    KovaValue defval;
};

// One field of the events of a source.
struct EventFieldInfo {
    std::string name;
    std::string type;
    uint64_t sizeInBytes = 0;
    std::string description;
    std::vector<EnumElementInfo> enums;
};

struct InstanceInfo {
    uint64_t instId = 0;
    std::string instName;
    std::string connectionInfo;
    KovaValueMap properties;
    bool hasProperties = false;
};

// One event source of an instance. The owner and the hidden flag never travel on the wire.
struct EventSourceInfo {
    std::string name;
    std::string description;
    std::vector<EventFieldInfo> fields;
    bool counter = false;
    bool hasSideEffects = false;
    uint64_t evSrcId = ~uint64_t{0};
    bool hidden = false;
    std::map<std::string, ArgumentInfo> options;
    InstanceInfo owner;

    EventFieldInfo& addField(std::string fieldName, std::string fieldType, uint64_t size, std::string text);
    // The field of that name, or null.
    const EventFieldInfo* findField(const std::string& fieldName) const;
};

// What a stream does with its counter when it wraps and whether it sends the events it counts.
struct EventCounterMode {
    bool overflowReload = false;
    bool overflowDisableTrace = false;
    bool overflowStopSim = false;
    bool overflowTrace = false;
    bool nonOverflowTrace = false;
};

// Readers take their records member by member: a mandatory member that is missing throws KovaErrorUnknownMember,
// one of the wrong type KovaErrorTypeMismatch naming it. No list is sized before its elements are read.
void readArgumentInfo(KovaU64JsonObjectReader& object, ArgumentInfo& info);
void readEventFieldInfo(KovaU64JsonObjectReader& object, EventFieldInfo& info);
void readEventSourceInfo(KovaU64JsonObjectReader& object, EventSourceInfo& info);
void readEventCounterMode(KovaU64JsonObjectReader& object, EventCounterMode& mode);
void readInstanceInfo(KovaU64JsonObjectReader& object, InstanceInfo& info);

void writeArgumentInfo(KovaU64JsonWriter& writer, const ArgumentInfo& info);
void writeEventFieldInfo(KovaU64JsonWriter& writer, const EventFieldInfo& info);
void writeEventSourceInfo(KovaU64JsonWriter& writer, const EventSourceInfo& info);
void writeCounterMode(KovaU64JsonWriter& writer, const EventCounterMode& mode);
void writeInstanceInfo(KovaU64JsonWriter& writer, const InstanceInfo& info);
void writeInstanceInfoArray(KovaU64JsonWriter& writer, const std::vector<InstanceInfo>& list);

// A list of numbers as a client sends it: a U64Array, or an Array of NumberU64 (as JSON text gives "[]").
// Anything else throws KovaErrorTypeMismatch with code E_argument_type_mismatch naming the argument.
std::vector<uint64_t> toU64List(const KovaValue& value, const std::string& argumentName);

// NAME(FIELD+FIELD+option=default): description, prefixed with the owner's name and a dot when it has one.
void formatEventSourceUsage(const EventSourceInfo& info, std::string& out, bool withFieldDetails);

}  // namespace kova::r0main
