/*
 * Builds the texts that the exceptions show and the data text that names a member. Both what() and
 * toString() read message, data and call through the virtual getters, so a subclass alters the two
 * texts by overriding those. what() keeps its text in the object, because the pointer it returns
 * must stay valid after the call, while toString() hands out a new string. Member names reach the
 * data text through memberNameData().
 */
#include "kova/codec/KovaError.h"

#include "kova/codec/KovaStringConstant.h"
#include "kova/codec/KovaUtil.h"

namespace kova::r0main {

const char* KovaErrorException::what() const noexcept {
    if (!whatText_.empty()) {
        return whatText_.c_str();
    }
    // Building the text allocates and may throw, which in a noexcept function would end the
    // process. The bare class name is the fallback; whatText_ is assigned last, so it is still
    // empty then and the next call tries again.
    try {
        std::string text = className();
        text += "(errorCode=";
        text += kovaErrorCodeToString(code_);
        if (std::string message = getMessage(); !message.empty()) {
            text += ", message=";
            text += message;
        }
        if (std::string data = getData(); !data.empty()) {
            text += ", data=";
            text += data;
        }
        if (std::string call = getCall(); !call.empty()) {
            text += ", call=";
            text += call;
        }
        text += ')';
        whatText_ = std::move(text);
        return whatText_.c_str();
    } catch (...) {
        return className();
    }
}

std::string KovaErrorException::toString() const {
    std::string text = kovaErrorCodeToString(code_);
    if (std::string message = getMessage(); !message.empty()) {
        text += ": ";
        text += message;
    }
    if (std::string data = getData(); !data.empty()) {
        text += " (data=" + data + ")";
    }
    if (std::string call = getCall(); !call.empty()) {
        text += " (call=" + call + ")";
    }
    return text;
}

KovaErrorTypeMismatch::KovaErrorTypeMismatch(std::string message, std::string_view memberName, int32_t code)
    : KovaErrorExceptionString(code, std::move(message), {}) {
    // An empty name leaves the data empty, and both texts then omit their data part.
    if (!memberName.empty()) {
        setData(memberNameData(memberName));
    }
}

KovaErrorUnknownMember::KovaErrorUnknownMember(const KovaU64JsonStringConstant& name)
    : KovaErrorUnknownMember(std::string_view(name.name())) {}

KovaErrorUnknownMember::KovaErrorUnknownMember(std::string_view name)
    : KovaErrorExceptionString(E_unknown_member, "Unknown object member.", memberNameData(name)) {}

std::string memberNameData(std::string_view name) {
    std::string data = "{name:";
    appendJsonString(data, name, true);
    data += '}';
    return data;
}

void setMemberNameData(KovaErrorExceptionString& exception, std::string_view name) {
    exception.setData(memberNameData(name));
}

void setMemberNameData(KovaErrorExceptionString& exception, const KovaU64JsonStringConstant& name) {
    exception.setData(memberNameData(name.name()));
}

}  // namespace kova::r0main
