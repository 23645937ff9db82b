#include "kova/codec/KovaRecords.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"

namespace kova::r0main {
namespace {

constexpr KovaU64JsonStringConstant kRscId("rscId");
constexpr KovaU64JsonStringConstant kName("name");
constexpr KovaU64JsonStringConstant kCname("cname");
constexpr KovaU64JsonStringConstant kDescription("description");
constexpr KovaU64JsonStringConstant kBitWidth("bitWidth");
constexpr KovaU64JsonStringConstant kType("type");
constexpr KovaU64JsonStringConstant kEnums("enums");
constexpr KovaU64JsonStringConstant kRwMode("rwMode");
constexpr KovaU64JsonStringConstant kSubRscId("subRscId");
constexpr KovaU64JsonStringConstant kTags("tags");
constexpr KovaU64JsonStringConstant kParentRscId("parentRscId");
constexpr KovaU64JsonStringConstant kParameterInfo("parameterInfo");
constexpr KovaU64JsonStringConstant kRegisterInfo("registerInfo");
constexpr KovaU64JsonStringConstant kDefaultData("defaultData");
constexpr KovaU64JsonStringConstant kDefaultString("defaultString");
constexpr KovaU64JsonStringConstant kMin("min");
constexpr KovaU64JsonStringConstant kMax("max");
constexpr KovaU64JsonStringConstant kInitOnly("initOnly");
constexpr KovaU64JsonStringConstant kTopology("topology");
constexpr KovaU64JsonStringConstant kCanonicalRn("canonicalRn");
constexpr KovaU64JsonStringConstant kLsbOffset("lsbOffset");
constexpr KovaU64JsonStringConstant kWriteMask("writeMask");
constexpr KovaU64JsonStringConstant kResetData("resetData");
constexpr KovaU64JsonStringConstant kResetString("resetString");
constexpr KovaU64JsonStringConstant kAddressOffset("addressOffset");
constexpr KovaU64JsonStringConstant kBreakpointSupport("breakpointSupport");
constexpr KovaU64JsonStringConstant kValue("value");
constexpr KovaU64JsonStringConstant kSymbol("symbol");
constexpr KovaU64JsonStringConstant kInstId("instId");
constexpr KovaU64JsonStringConstant kInstName("instName");
constexpr KovaU64JsonStringConstant kConnectionInfo("connectionInfo");
constexpr KovaU64JsonStringConstant kProperties("properties");
constexpr KovaU64JsonStringConstant kSeverity("severity");
constexpr KovaU64JsonStringConstant kCode("code");
constexpr KovaU64JsonStringConstant kMessage("message");
constexpr KovaU64JsonStringConstant kParameterName("parameterName");

void putStringIfNotEmpty(KovaU64JsonObjectWriter& object, const KovaU64JsonStringConstant& name,
                         const std::string& text) {
    if (!text.empty()) {
        object.member(name).putString(text);
    }
}

void putWordsIfNotEmpty(KovaU64JsonObjectWriter& object, const KovaU64JsonStringConstant& name,
                        const std::vector<uint64_t>& words) {
    if (!words.empty()) {
        object.member(name).putU64Array(words);
    }
}

void putIdIfSet(KovaU64JsonObjectWriter& object, const KovaU64JsonStringConstant& name, uint64_t id) {
    if (id != kNoId) {
        object.member(name).putU64(id);
    }
}

void putValueMap(KovaU64JsonWriter& writer, const KovaValueMap& map) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    for (const auto& [name, value] : map) {
        object.member(name).putValue(value);
    }
}

// Reads optional members with a default: the default stays when the member is absent.
std::string optionalString(KovaU64JsonObjectReader& object, const KovaU64JsonStringConstant& name,
                           const char* defaultValue = "") {
    std::string text = defaultValue;
    object.readOptionalStringMember(name, text);
    return text;
}

uint64_t optionalU64(KovaU64JsonObjectReader& object, const KovaU64JsonStringConstant& name, uint64_t defaultValue) {
    uint64_t value = defaultValue;
    object.readOptionalU64Member(name, value);
    return value;
}

std::vector<uint64_t> optionalWords(KovaU64JsonObjectReader& object, const KovaU64JsonStringConstant& name) {
    std::vector<uint64_t> words;
    object.readOptionalU64ArrayMember(name, words);
    return words;
}

// Runs read on the member's value, naming the member in a type mismatch raised inside it.
template <class Read>
bool readNestedMember(KovaU64JsonObjectReader& object, const KovaU64JsonStringConstant& name, Read read) {
    if (!object.findMember(name)) {
        return false;
    }
    try {
        read(object.reader());
    } catch (const KovaErrorTypeMismatch& error) {
        KovaErrorTypeMismatch named(error);
        if (named.getData().empty()) {
            setMemberNameData(named, name);
        }
        throw named;
    }
    return true;
}

template <class Record, class ReadOne>
void readRecordArray(KovaU64JsonReader& reader, std::vector<Record>& records, ReadOne readOne) {
    KovaU64JsonArrayReader array = reader.openArray();
    records.clear();
    for (uint64_t i = 0; i < array.count(); ++i) {
        Record record;
        readOne(array.reader(), record);
        records.push_back(std::move(record));
    }
}

}  // namespace

void writeEnumElementInfo(KovaU64JsonWriter& writer, const EnumElementInfo& record) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    object.member(kValue).putValue(record.value);
    putStringIfNotEmpty(object, kSymbol, record.symbol);
    putStringIfNotEmpty(object, kDescription, record.description);
}

void writeParameterInfo(KovaU64JsonWriter& writer, const ParameterInfo& record) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    putWordsIfNotEmpty(object, kDefaultData, record.defaultData);
    putStringIfNotEmpty(object, kDefaultString, record.defaultString);
    putWordsIfNotEmpty(object, kMin, record.min);
    putWordsIfNotEmpty(object, kMax, record.max);
    if (record.initOnly) {
        object.member(kInitOnly).putBool(true);
    }
    if (record.topology) {
        object.member(kTopology).putBool(true);
    }
}

void writeRegisterInfo(KovaU64JsonWriter& writer, const RegisterInfo& record) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    if (record.hasCanonicalRn) {
        object.member(kCanonicalRn).putU64(record.canonicalRn);
    }
    putIdIfSet(object, kLsbOffset, record.lsbOffset);
    putWordsIfNotEmpty(object, kWriteMask, record.writeMask);
    putWordsIfNotEmpty(object, kResetData, record.resetData);
    putStringIfNotEmpty(object, kResetString, record.resetString);
    if (record.hasAddressOffset) {
        object.member(kAddressOffset).putU64(record.addressOffset);
    }
    object.member(kBreakpointSupport).putString(record.breakpointSupport);
}

void writeResourceInfo(KovaU64JsonWriter& writer, const ResourceInfo& record) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    if (!(record.isParameter && record.rscId == kNoId)) {
        object.member(kRscId).putU64(record.rscId);
    }
    object.member(kName).putString(record.name);
    object.member(kCname).putString(record.cname);
    putStringIfNotEmpty(object, kDescription, record.description);
    object.member(kBitWidth).putU64(record.bitWidth);
    putStringIfNotEmpty(object, kType, record.type);
    if (!record.enums.empty()) {
        KovaU64JsonArrayWriter enums = object.member(kEnums).beginArray();
        for (const EnumElementInfo& element : record.enums) {
            writeEnumElementInfo(enums.element(), element);
        }
    }
    putStringIfNotEmpty(object, kRwMode, record.rwMode);
    putIdIfSet(object, kSubRscId, record.subRscId);
    if (!record.tags.empty()) {
        putValueMap(object.member(kTags), record.tags);
    }
    putIdIfSet(object, kParentRscId, record.parentRscId);
    if (record.isParameter) {
        writeParameterInfo(object.member(kParameterInfo), record.parameterInfo);
    }
    if (record.isRegister) {
        writeRegisterInfo(object.member(kRegisterInfo), record.registerInfo);
    }
}

void writeInstanceInfo(KovaU64JsonWriter& writer, const InstanceInfo& record) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    object.member(kInstId).putU64(record.instId);
    object.member(kInstName).putString(record.instName);
    object.member(kConnectionInfo).putString(record.connectionInfo);
    if (!record.properties.empty()) {
        putValueMap(object.member(kProperties), record.properties);
    }
}

void writeInstanceInfoArray(KovaU64JsonWriter& writer, const std::vector<InstanceInfo>& records) {
    KovaU64JsonArrayWriter array = writer.beginArray();
    for (const InstanceInfo& record : records) {
        writeInstanceInfo(array.element(), record);
    }
}

void writeInstantiationErrors(KovaU64JsonWriter& writer, const std::vector<InstantiationError>& records) {
    KovaU64JsonArrayWriter array = writer.beginArray();
    for (const InstantiationError& record : records) {
        KovaU64JsonObjectWriter object = array.element().beginObject();
        object.member(kSeverity).putString(record.severity);
        object.member(kCode).putString(record.code);
        object.member(kMessage).putString(record.message);
        putStringIfNotEmpty(object, kParameterName, record.parameterName);
    }
}

void readEnumElementInfo(KovaU64JsonReader& reader, EnumElementInfo& record) {
    KovaU64JsonObjectReader object = reader.openObject();
    record.value = object.readValueMember(kValue);
    record.symbol = optionalString(object, kSymbol);
    record.description = optionalString(object, kDescription);
}

void readParameterInfo(KovaU64JsonReader& reader, ParameterInfo& record) {
    KovaU64JsonObjectReader object = reader.openObject();
    record.defaultData = optionalWords(object, kDefaultData);
    record.defaultString = optionalString(object, kDefaultString);
    record.min = optionalWords(object, kMin);
    record.max = optionalWords(object, kMax);
    record.initOnly = false;
    object.readOptionalBoolMember(kInitOnly, record.initOnly);
    record.topology = false;
    object.readOptionalBoolMember(kTopology, record.topology);
}

void readRegisterInfo(KovaU64JsonReader& reader, RegisterInfo& record) {
    KovaU64JsonObjectReader object = reader.openObject();
    record.hasCanonicalRn = object.readOptionalU64Member(kCanonicalRn, record.canonicalRn);
    record.lsbOffset = optionalU64(object, kLsbOffset, kNoId);
    record.writeMask = optionalWords(object, kWriteMask);
    record.resetData = optionalWords(object, kResetData);
    record.resetString = optionalString(object, kResetString);
    record.hasAddressOffset = object.readOptionalU64Member(kAddressOffset, record.addressOffset);
    record.breakpointSupport = optionalString(object, kBreakpointSupport, "?");
}

void readResourceInfo(KovaU64JsonReader& reader, ResourceInfo& record) {
    KovaU64JsonObjectReader object = reader.openObject();
    record.rscId = optionalU64(object, kRscId, kNoId);
    record.name = object.readStringMember(kName);
    record.cname = object.readStringMember(kCname);
    record.description = optionalString(object, kDescription);
    record.bitWidth = object.readU64Member(kBitWidth);
    record.type = optionalString(object, kType);
    record.enums.clear();
    readNestedMember(object, kEnums,
                     [&](KovaU64JsonReader& r) { readRecordArray(r, record.enums, readEnumElementInfo); });
    record.rwMode = optionalString(object, kRwMode);
    record.subRscId = optionalU64(object, kSubRscId, kNoId);
    record.tags.clear();
    object.readOptionalValueMapMember(kTags, record.tags);
    record.parentRscId = optionalU64(object, kParentRscId, kNoId);
    record.isParameter = readNestedMember(object, kParameterInfo,
                                          [&](KovaU64JsonReader& r) { readParameterInfo(r, record.parameterInfo); });
    record.isRegister = readNestedMember(object, kRegisterInfo,
                                         [&](KovaU64JsonReader& r) { readRegisterInfo(r, record.registerInfo); });
}

void readInstanceInfo(KovaU64JsonReader& reader, InstanceInfo& record) {
    KovaU64JsonObjectReader object = reader.openObject();
    record.instId = object.readU64Member(kInstId);
    record.instName = object.readStringMember(kInstName);
    record.connectionInfo = optionalString(object, kConnectionInfo);
    record.properties.clear();
    object.readOptionalValueMapMember(kProperties, record.properties);
}

void readInstanceInfoArray(KovaU64JsonReader& reader, std::vector<InstanceInfo>& records) {
    readRecordArray(reader, records, readInstanceInfo);
}

void readInstantiationErrors(KovaU64JsonReader& reader, std::vector<InstantiationError>& records) {
    readRecordArray(reader, records, [](KovaU64JsonReader& r, InstantiationError& record) {
        KovaU64JsonObjectReader object = r.openObject();
        record.severity = object.readStringMember(kSeverity);
        record.code = object.readStringMember(kCode);
        record.message = object.readStringMember(kMessage);
        record.parameterName = optionalString(object, kParameterName);
    });
}

}  // namespace kova::r0main
