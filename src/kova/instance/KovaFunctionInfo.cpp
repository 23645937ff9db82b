#include "kova/instance/KovaFunctionInfo.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"

namespace kova::r0main {
namespace {

constexpr KovaU64JsonStringConstant kDescription("description");
constexpr KovaU64JsonStringConstant kArgs("args");
constexpr KovaU64JsonStringConstant kRetval("retval");

// Opens the mandatory object member name, so that a missing or mistyped one names itself.
KovaU64JsonObjectReader openObjectMember(KovaU64JsonObjectReader& object, const KovaU64JsonStringConstant& name) {
    if (!object.findMember(name)) {
        throw KovaErrorUnknownMember(name);
    }
    try {
        return object.reader().openObject();
    } catch (KovaErrorTypeMismatch& e) {
        if (e.getData().empty()) {
            setMemberNameData(e, name);
        }
        throw;
    }
}

}  // namespace

void writeFunctionInfo(KovaU64JsonWriter& writer, const FunctionInfo& info) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    object.member(kDescription).putString(info.description);
    {
        KovaU64JsonObjectWriter args = object.member(kArgs).beginObject();
        for (const auto& [name, arg] : info.args) {
            writeArgumentInfo(args.member(name), arg);
        }
    }
    writeArgumentInfo(object.member(kRetval), info.retval);
}

void readFunctionInfo(KovaU64JsonObjectReader& object, FunctionInfo& info) {
    info.description = object.readStringMember(kDescription);
    info.args.clear();
    {
        KovaU64JsonObjectReader args = openObjectMember(object, kArgs);
        KovaU64JsonReader& member = args.reader();
        while (!member.atEnd()) {
            std::string name = member.readString(true);
            KovaU64JsonObjectReader arg = member.openObject();
            readArgumentInfo(arg, info.args[name]);
        }
    }
    KovaU64JsonObjectReader retval = openObjectMember(object, kRetval);
    info.retval = ArgumentInfo();
    readArgumentInfo(retval, info.retval);
}

void readFunctionInfoMap(KovaU64JsonReader& reader, std::map<std::string, FunctionInfo>& functions) {
    functions.clear();
    KovaU64JsonObjectReader object = reader.openObject();
    KovaU64JsonReader& member = object.reader();
    while (!member.atEnd()) {
        std::string name = member.readString(true);
        KovaU64JsonObjectReader function = member.openObject();
        readFunctionInfo(function, functions[name]);
    }
}

}  // namespace kova::r0main
