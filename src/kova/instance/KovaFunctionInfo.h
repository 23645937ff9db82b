#pragma once

#include <map>
#include <string>

#include "kova/instance/event/KovaEventRecords.h"

namespace kova::r0main {

class KovaU64JsonObjectReader;
class KovaU64JsonReader;
class KovaU64JsonWriter;

// The description of one function as instance_getFunctionInfo lists it.
struct FunctionInfo {
    std::string description;
    std::map<std::string, ArgumentInfo> args;
    ArgumentInfo retval;
};

// Writes "description", "args" (in name order) and "retval", and nothing else: members that a description may carry
// besides these, such as "errors", are not part of the record.
void writeFunctionInfo(KovaU64JsonWriter& writer, const FunctionInfo& info);
// All three members are mandatory (KovaErrorUnknownMember); one of the wrong type throws KovaErrorTypeMismatch
// naming it. Other members are ignored.
void readFunctionInfo(KovaU64JsonObjectReader& object, FunctionInfo& info);
// An object of function name to description. The map is emptied first; on an error it holds the functions read so
// far.
void readFunctionInfoMap(KovaU64JsonReader& reader, std::map<std::string, FunctionInfo>& functions);

}  // namespace kova::r0main
