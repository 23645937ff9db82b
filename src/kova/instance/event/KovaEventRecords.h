#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kova/codec/KovaRecords.h"
#include "kova/codec/KovaValue.h"

namespace kova::r0main {

class KovaU64JsonObjectReader;
class KovaU64JsonReader;
class KovaU64JsonWriter;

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

    void addEnumElement(KovaValue value, std::string symbol, std::string text) {
        enums.push_back(EnumElementInfo{std::move(value), std::move(symbol), std::move(text)});
    }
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

    void addOption(const std::string& optionName, ArgumentInfo info) { options[optionName] = std::move(info); }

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

// One event stream as a client asks for it and as a subscription callback receives it.
struct EventStreamInfo {
    uint64_t sInstId = 0;
    uint64_t evSrcId = ~uint64_t{0};
    std::string evSrcName;
    std::vector<std::string> fields;
    bool hasFields = false;
    KovaValueMap options;
    uint64_t esId = ~uint64_t{0};
    bool disable = false;
    bool counter = false;
    EventCounterMode counterMode;
    bool hasCounterMode = false;
    std::string ecFunc;
    uint64_t ecInstId = ~uint64_t{0};
    uint64_t startVal = 0;
    bool stop = false;
    bool syncEc = false;
    EventSourceInfo source;
};

void readEventStreamInfo(KovaU64JsonObjectReader& object, EventStreamInfo& info);
void writeEventStreamInfo(KovaU64JsonWriter& writer, const EventStreamInfo& info);

// The display text of a value in the event-source listing: numbers in hexadecimal, texts as they are.
std::string formatKovaValue(const KovaValue& value);

// Readers take their records member by member: a mandatory member that is missing throws KovaErrorUnknownMember,
// one of the wrong type KovaErrorTypeMismatch naming it. No list is sized before its elements are read.
void readArgumentInfo(KovaU64JsonObjectReader& object, ArgumentInfo& info);
void readEventFieldInfo(KovaU64JsonObjectReader& object, EventFieldInfo& info);
void readEventSourceInfo(KovaU64JsonObjectReader& object, EventSourceInfo& info);
void readEventCounterMode(KovaU64JsonObjectReader& object, EventCounterMode& mode);

void writeArgumentInfo(KovaU64JsonWriter& writer, const ArgumentInfo& info);
void writeEventFieldInfo(KovaU64JsonWriter& writer, const EventFieldInfo& info);
void writeEventSourceInfo(KovaU64JsonWriter& writer, const EventSourceInfo& info);
void writeCounterMode(KovaU64JsonWriter& writer, const EventCounterMode& mode);

// A list of numbers as a client sends it: a U64Array, or an Array of NumberU64 (as JSON text gives "[]").
// Anything else throws KovaErrorTypeMismatch with code E_argument_type_mismatch naming the argument.
std::vector<uint64_t> toU64List(const KovaValue& value, const std::string& argumentName);
// A list of strings as a client sends it: an Array of String, or an empty U64Array. Anything else throws as
// toU64List does.
std::vector<std::string> toStringList(const KovaValue& value, const std::string& argumentName);

// NAME(FIELD+FIELD+option=default): description, prefixed with the owner's name and a dot when it has one.
void formatEventSourceUsage(const EventSourceInfo& info, std::string& out, bool withFieldDetails);

}  // namespace kova::r0main
