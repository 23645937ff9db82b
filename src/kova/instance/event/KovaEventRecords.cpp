#include "kova/instance/event/KovaEventRecords.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaStringConstant.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/codec/U64JsonToJson.h"

#include <charconv>
#include <cstdio>

namespace kova::r0main {

namespace {
constexpr KovaU64JsonStringConstant kType("type");
constexpr KovaU64JsonStringConstant kDescription("description");
constexpr KovaU64JsonStringConstant kEnums("enums");
constexpr KovaU64JsonStringConstant kOptional("optional");
constexpr KovaU64JsonStringConstant kDefval("defval");
constexpr KovaU64JsonStringConstant kName("name");
constexpr KovaU64JsonStringConstant kSize("size");
constexpr KovaU64JsonStringConstant kFields("fields");
constexpr KovaU64JsonStringConstant kCounter("counter");
constexpr KovaU64JsonStringConstant kHasSideEffects("hasSideEffects");
constexpr KovaU64JsonStringConstant kEvSrcId("evSrcId");
constexpr KovaU64JsonStringConstant kOptions("options");
constexpr KovaU64JsonStringConstant kValue("value");
constexpr KovaU64JsonStringConstant kSymbol("symbol");
constexpr KovaU64JsonStringConstant kOverflowReload("overflowReload");
constexpr KovaU64JsonStringConstant kOverflowDisableTrace("overflowDisableTrace");
constexpr KovaU64JsonStringConstant kOverflowStopSim("overflowStopSim");
constexpr KovaU64JsonStringConstant kOverflowTrace("overflowTrace");
constexpr KovaU64JsonStringConstant kNonOverflowTrace("nonOverflowTrace");

// Reads the elements of the array member into out, one object at a time.
template <class T, class Read>
void readObjectArrayMember(KovaU64JsonObjectReader& object, const KovaU64JsonStringConstant& name, std::vector<T>& out,
                           Read read) {
    out.clear();
    if (!object.findMember(name)) {
        return;
    }
    try {
        KovaU64JsonArrayReader array = object.reader().openArray();
        for (uint64_t i = 0; i < array.count(); ++i) {
            if (array.reader().atEnd()) {
                throw KovaErrorU64JsonEncodingError("Malformatted array.");
            }
            KovaU64JsonObjectReader element = array.reader().openObject();
            T record;
            read(element, record);
            out.push_back(std::move(record));
        }
    } catch (KovaErrorTypeMismatch& e) {
        if (e.getData().empty()) {
            setMemberNameData(e, name);
        }
        throw;
    }
}

void readEnumElement(KovaU64JsonObjectReader& object, EnumElementInfo& info) {
    info.value = object.readValueMember(kValue);
    object.readOptionalStringMember(kSymbol, info.symbol);
    object.readOptionalStringMember(kDescription, info.description);
}

void writeEnums(KovaU64JsonObjectWriter& object, const std::vector<EnumElementInfo>& enums) {
    if (enums.empty()) {
        return;
    }
    KovaU64JsonObjectWriter array = object.member(kEnums).beginArray();
    for (const EnumElementInfo& e : enums) {
        writeEnumElementInfo(array.element(), e);
    }
}

}  // namespace

EventFieldInfo& EventSourceInfo::addField(std::string fieldName, std::string fieldType, uint64_t size,
                                          std::string text) {
    EventFieldInfo& field = fields.emplace_back();
    field.name = std::move(fieldName);
    field.type = std::move(fieldType);
    field.sizeInBytes = size;
    field.description = std::move(text);
    return field;
}

const EventFieldInfo* EventSourceInfo::findField(const std::string& fieldName) const {
    for (const EventFieldInfo& field : fields) {
        if (field.name == fieldName) {
            return &field;
        }
    }
    return nullptr;
}

void readArgumentInfo(KovaU64JsonObjectReader& object, ArgumentInfo& info) {
    info.type = object.readStringMember(kType);
    object.readOptionalStringMember(kDescription, info.description);
    readObjectArrayMember(object, kEnums, info.enums, readEnumElement);
    object.readOptionalBoolMember(kOptional, info.optional);
    object.readOptionalValueMember(kDefval, info.defval);
}

void readEventFieldInfo(KovaU64JsonObjectReader& object, EventFieldInfo& info) {
    info.name = object.readStringMember(kName);
    info.type = object.readStringMember(kType);
    info.sizeInBytes = object.readU64Member(kSize);
    object.readOptionalStringMember(kDescription, info.description);
    readObjectArrayMember(object, kEnums, info.enums, readEnumElement);
}

void readEventSourceInfo(KovaU64JsonObjectReader& object, EventSourceInfo& info) {
    info.name = object.readStringMember(kName);
    if (!object.findMember(kFields)) {
        throw KovaErrorUnknownMember(kFields);
    }
    readObjectArrayMember(object, kFields, info.fields, readEventFieldInfo);
    info.evSrcId = object.readU64Member(kEvSrcId);
    object.readOptionalStringMember(kDescription, info.description);
    object.readOptionalBoolMember(kCounter, info.counter);
    object.readOptionalBoolMember(kHasSideEffects, info.hasSideEffects);
    if (object.findMember(kOptions)) {
        info.options.clear();
        KovaU64JsonObjectReader options = object.reader().openObject();
        KovaU64JsonReader& member = options.reader();
        while (!member.atEnd()) {
            std::string name = member.readString(true);
            KovaU64JsonObjectReader arg = member.openObject();
            readArgumentInfo(arg, info.options[name]);
        }
    }
}

void readEventCounterMode(KovaU64JsonObjectReader& object, EventCounterMode& mode) {
    object.readOptionalBoolMember(kOverflowReload, mode.overflowReload);
    object.readOptionalBoolMember(kOverflowDisableTrace, mode.overflowDisableTrace);
    object.readOptionalBoolMember(kOverflowStopSim, mode.overflowStopSim);
    object.readOptionalBoolMember(kOverflowTrace, mode.overflowTrace);
    object.readOptionalBoolMember(kNonOverflowTrace, mode.nonOverflowTrace);
}

void writeArgumentInfo(KovaU64JsonWriter& writer, const ArgumentInfo& info) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    object.member(kType).putString(info.type);
    if (!info.description.empty()) {
        object.member(kDescription).putString(info.description);
    }
    writeEnums(object, info.enums);
    if (info.optional) {
        object.member(kOptional).putBool(true);
    }
    if (info.defval.type != Null) {
        object.member(kDefval).putValue(info.defval);
    }
}

void writeEventFieldInfo(KovaU64JsonWriter& writer, const EventFieldInfo& info) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    object.member(kName).putString(info.name);
    object.member(kType).putString(info.type);
    object.member(kSize).putU64(info.sizeInBytes);
    if (!info.description.empty()) {
        object.member(kDescription).putString(info.description);
    }
    writeEnums(object, info.enums);
}

void writeEventSourceInfo(KovaU64JsonWriter& writer, const EventSourceInfo& info) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    object.member(kName).putString(info.name);
    {
        KovaU64JsonObjectWriter fields = object.member(kFields).beginArray();
        for (const EventFieldInfo& field : info.fields) {
            writeEventFieldInfo(fields.element(), field);
        }
    }
    object.member(kEvSrcId).putU64(info.evSrcId);
    if (!info.description.empty()) {
        object.member(kDescription).putString(info.description);
    }
    if (info.counter) {
        object.member(kCounter).putBool(true);
    }
    if (info.hasSideEffects) {
        object.member(kHasSideEffects).putBool(true);
    }
    if (!info.options.empty()) {
        KovaU64JsonObjectWriter options = object.member(kOptions).beginObject();
        for (const auto& [name, arg] : info.options) {
            writeArgumentInfo(options.member(name), arg);
        }
    }
}

void writeCounterMode(KovaU64JsonWriter& writer, const EventCounterMode& mode) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    const std::pair<const KovaU64JsonStringConstant*, bool> flags[] = {
        {&kOverflowReload, mode.overflowReload},     {&kOverflowDisableTrace, mode.overflowDisableTrace},
        {&kOverflowStopSim, mode.overflowStopSim},   {&kOverflowTrace, mode.overflowTrace},
        {&kNonOverflowTrace, mode.nonOverflowTrace},
    };
    for (const auto& [name, set] : flags) {
        if (set) {
            object.member(*name).putBool(true);
        }
    }
}

std::vector<uint64_t> toU64List(const KovaValue& value, const std::string& argumentName) {
    if (value.type == U64Array) {
        return value.words;
    }
    if (value.type == Array) {
        std::vector<uint64_t> out;
        try {
            KovaU64JsonReader reader(value);
            KovaU64JsonArrayReader array = reader.openArray();
            while (!array.reader().atEnd()) {
                out.push_back(array.reader().readU64());
            }
            return out;
        } catch (const KovaErrorException&) {
        }
    }
    throw KovaErrorTypeMismatch("Expected NumberU64 array.", argumentName, E_argument_type_mismatch);
}

std::vector<std::string> toStringList(const KovaValue& value, const std::string& argumentName) {
    if (value.type == U64Array && value.words.empty()) {
        return {};
    }
    if (value.type == Array) {
        try {
            std::vector<std::string> out;
            KovaU64JsonReader reader(value);
            readStringArray(reader, out);
            return out;
        } catch (const KovaErrorException&) {
        }
    }
    throw KovaErrorTypeMismatch("Expected String array.", argumentName, E_argument_type_mismatch);
}

void readEventStreamInfo(KovaU64JsonObjectReader& object, EventStreamInfo& info) {
    info = EventStreamInfo{};
    info.sInstId = object.readU64Member(KovaU64JsonStringConstant("sInstId"));
    info.esId = 0;
    info.ecInstId = 0;
    object.readOptionalU64Member(kEvSrcId, info.evSrcId);
    object.readOptionalStringMember(KovaU64JsonStringConstant("evSrcName"), info.evSrcName);
    if (object.findMember(kFields)) {
        try {
            readStringArray(object.reader(), info.fields);
        } catch (KovaErrorTypeMismatch& e) {
            setMemberNameData(e, kFields);
            throw;
        }
        info.hasFields = true;
    }
    object.readOptionalValueMapMember(kOptions, info.options);
    object.readOptionalBoolMember(KovaU64JsonStringConstant("disable"), info.disable);
    object.readOptionalBoolMember(kCounter, info.counter);
    if (object.findMember(KovaU64JsonStringConstant("counterMode"))) {
        KovaU64JsonObjectReader mode = object.reader().openObject();
        readEventCounterMode(mode, info.counterMode);
        info.hasCounterMode = true;
    }
    object.readOptionalStringMember(KovaU64JsonStringConstant("ecFunc"), info.ecFunc);
    object.readOptionalU64Member(KovaU64JsonStringConstant("ecInstId"), info.ecInstId);
    object.readOptionalU64Member(KovaU64JsonStringConstant("startVal"), info.startVal);
    object.readOptionalBoolMember(KovaU64JsonStringConstant("stop"), info.stop);
    object.readOptionalBoolMember(KovaU64JsonStringConstant("syncEc"), info.syncEc);
    object.readOptionalU64Member(KovaU64JsonStringConstant("esId"), info.esId);
}

void writeEventStreamInfo(KovaU64JsonWriter& writer, const EventStreamInfo& info) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    object.member("sInstId").putU64(info.sInstId);
    if (info.evSrcId != ~uint64_t{0}) {
        object.member(kEvSrcId).putU64(info.evSrcId);
    }
    if (!info.evSrcName.empty()) {
        object.member("evSrcName").putString(info.evSrcName);
    }
    if (info.hasFields) {
        writeStringArrayMember(object, kFields, info.fields);
    }
    if (!info.options.empty()) {
        KovaU64JsonObjectWriter options = object.member(kOptions).beginObject();
        for (const auto& [name, value] : info.options) {
            options.member(name).putValue(value);
        }
    }
    if (info.disable) {
        object.member("disable").putBool(true);
    }
    if (info.counter) {
        object.member(kCounter).putBool(true);
    }
    if (info.hasCounterMode) {
        writeCounterMode(object.member("counterMode"), info.counterMode);
    }
    if (!info.ecFunc.empty()) {
        object.member("ecFunc").putString(info.ecFunc);
    }
    if (info.ecInstId != ~uint64_t{0}) {
        object.member("ecInstId").putU64(info.ecInstId);
    }
    if (info.startVal != ~uint64_t{0}) {
        object.member("startVal").putU64(info.startVal);
    }
    if (info.stop) {
        object.member("stop").putBool(true);
    }
    if (info.syncEc) {
        object.member("syncEc").putBool(true);
    }
    if (info.esId != ~uint64_t{0}) {
        object.member("esId").putU64(info.esId);
    }
}

std::string formatKovaValue(const KovaValue& value) {
    switch (value.type) {
    case Null:
        return "null";
    case Boolean:
        return value.number != 0 ? "true" : "false";
    case NumberU64:
        return formatU64(value.number, "0x%llx");
    case NumberS64: {
        const auto number = static_cast<int64_t>(value.number);
        return number < 0 ? "-" + formatU64(0 - value.number, "0x%llx") : formatU64(value.number, "0x%llx");
    }
    case NumberDouble: {
        // As "%g", but with a decimal point whatever locale the host has set.
        constexpr int kSignificantDigits = 6;
        char text[64];
        const auto result = std::to_chars(text, text + sizeof text, value.getNumberDouble(), std::chars_format::general,
                                          kSignificantDigits);
        return std::string(text, result.ec == std::errc() ? result.ptr : text);
    }
    case String:
        return value.data;
    case ByteArray:
        return bytesToHexString(std::vector<uint8_t>(value.data.begin(), value.data.end()), " ", true);
    case U64Array:
        return u64ArrayToHexString(value.words, " ", true);
    case Array:
    case Object:
    case Message: {
        std::string text;
        appendU64JsonAsJson(text, Annotated, value.words.data(), value.words.size());
        return text;
    }
    default:
        return {};
    }
}

void formatEventSourceUsage(const EventSourceInfo& info, std::string& out, bool withFieldDetails) {
    out.clear();
    if (!info.owner.instName.empty()) {
        out = info.owner.instName + ".";
    }
    out += info.name;
    std::vector<std::string> parts;
    for (const EventFieldInfo& field : info.fields) {
        std::string part = field.name;
        if (withFieldDetails) {
            part += "[" + field.type;
            if (field.type != "string") {
                part += ":" + std::to_string(field.sizeInBytes);
            }
            part += "]";
        }
        parts.push_back(std::move(part));
    }
    for (const auto& [name, arg] : info.options) {
        parts.push_back(name + "=" + formatKovaValue(arg.defval));
    }
    out += "(";
    for (size_t i = 0; i < parts.size(); ++i) {
        out += (i == 0 ? "" : "+") + parts[i];
    }
    out += "): " + info.description;
}

}  // namespace kova::r0main
