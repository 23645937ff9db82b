#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "kova/codec/KovaErrorCode.h"

namespace kova::r0main {

class KovaU64JsonStringConstant;

// The root of the Kova exception family: a Kova error code and, in subclasses, a message, data and the call that
// failed. Only code, message and data travel on the wire. An exception belongs to the thread that handles it: the
// what() text is cached on first use without a lock.
class KovaErrorException : public std::exception {
public:
    explicit KovaErrorException(int32_t code) : code_(code) {}
    KovaErrorException(const KovaErrorException& other) : std::exception(other), code_(other.code_) {}
    KovaErrorException& operator=(const KovaErrorException& other) {
        code_ = other.code_;
        whatText_.clear();
        return *this;
    }
    ~KovaErrorException() override = default;

    // className(errorCode=NAME, message=..., data=..., call=...), built once.
    const char* what() const noexcept override;
    virtual std::string getMessage() const { return {}; }
    virtual void setMessage(std::string_view /*message*/) {}
    virtual std::string getData() const { return {}; }
    virtual std::string getCall() const { return {}; }
    // NAME: message (data=...) (call=...), built on each call.
    virtual std::string toString() const;
    virtual const char* className() const { return "KovaErrorException"; }

    int32_t getErrorCode() const { return code_; }
    // Replaces the code in place, as argument readers do to turn a type mismatch into an argument error.
    void setErrorCode(int32_t code) {
        code_ = code;
        whatText_.clear();
    }

private:
    int32_t code_;
    mutable std::string whatText_;
};

// A code and a message in static storage, not owned.
class KovaErrorExceptionCString : public KovaErrorException {
public:
    KovaErrorExceptionCString(int32_t code, const char* message) : KovaErrorException(code), message_(message) {}
    std::string getMessage() const override { return message_ != nullptr ? message_ : ""; }
    const char* className() const override { return "KovaErrorExceptionCString"; }

private:
    const char* message_;
};

// A code with its own message and data text (JSON text, or empty).
class KovaErrorExceptionString : public KovaErrorException {
public:
    KovaErrorExceptionString(int32_t code, std::string message, std::string data)
        : KovaErrorException(code), message_(std::move(message)), data_(std::move(data)) {}
    std::string getMessage() const override { return message_; }
    void setMessage(std::string_view message) override { message_ = message; }
    std::string getData() const override { return data_; }
    const char* className() const override { return "KovaErrorExceptionString"; }

    void setData(std::string data) { data_ = std::move(data); }

private:
    std::string message_;
    std::string data_;
};

// Damaged U64JSON: code -176.
class KovaErrorU64JsonEncodingError : public KovaErrorExceptionString {
public:
    explicit KovaErrorU64JsonEncodingError(std::string message)
        : KovaErrorExceptionString(E_u64json_encoding_error, std::move(message), {}) {}
    const char* className() const override { return "KovaErrorU64JsonEncodingError"; }
};

// A value of another type than asked; when memberName is not empty the data names the member.
class KovaErrorTypeMismatch : public KovaErrorExceptionString {
public:
    KovaErrorTypeMismatch(std::string message, std::string_view memberName = {}, int32_t code = E_type_mismatch);
    const char* className() const override { return "KovaErrorTypeMismatch"; }
};

// A mandatory member that is missing; the data names it.
class KovaErrorUnknownMember : public KovaErrorExceptionString {
public:
    explicit KovaErrorUnknownMember(const KovaU64JsonStringConstant& name);
    explicit KovaErrorUnknownMember(std::string_view name);
    const char* className() const override { return "KovaErrorUnknownMember"; }
};

// Misuse by the program itself: code 0xEF00.
class KovaInternalError : public KovaErrorExceptionString {
public:
    explicit KovaInternalError(std::string message)
        : KovaErrorExceptionString(E_internal_error, std::move(message), {}) {}
    const char* className() const override { return "KovaInternalError"; }
};

// JSON text that does not parse: code 0xEF12.
class KovaErrorJsonParseError : public KovaErrorExceptionString {
public:
    explicit KovaErrorJsonParseError(std::string message)
        : KovaErrorExceptionString(E_json_parse_error, std::move(message), {}) {}
    explicit KovaErrorJsonParseError(const KovaErrorExceptionString& other) : KovaErrorExceptionString(other) {}
    const char* className() const override { return "KovaErrorJsonParseError"; }
};

// The data text that names a member: {name:"member"} with the name as a quoted JSON string.
std::string memberNameData(std::string_view name);
void setMemberNameData(KovaErrorExceptionString& exception, std::string_view name);
void setMemberNameData(KovaErrorExceptionString& exception, const KovaU64JsonStringConstant& name);

}  // namespace kova::r0main
