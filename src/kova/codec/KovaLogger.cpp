/*
 * Formats diagnostic lines and message traces and writes them to standard output. error(),
 * warning() and info() share writeLine(), while logMessage() chooses between summary, JSON text
 * and full dump by the level in the flags. prefix() changes lastTime_, so both paths call it with
 * the output mutex held. It also takes nameMutex_ through getName(), which fixes the lock order:
 * output mutex first, name mutex second, never the reverse.
 */
#include "kova/codec/KovaLogger.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonToJson.h"
#include "os/Process.h"

namespace kova::r0main {
namespace {

// The one output mutex of all loggers: it guards standard output, so that lines never interleave, and every
// logger's delta stamp. Never destroyed: lines are logged during exit.
std::mutex& outputMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

double secondsSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void writeOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

constexpr size_t kShortLength = 256;

// Cuts a text to 256 characters, keeping a closing bracket that matches its opening one.
std::string shorten(std::string text, bool enabled) {
    if (!enabled || text.size() <= kShortLength) {
        return text;
    }
    // Texts of up to 256 characters have returned above, so there is a first and a last character
    // to look at.
    const char first = text.front();
    const char last = text.back();
    const bool bracketed =
        (first == '[' && last == ']') || (first == '{' && last == '}') || (first == '(' && last == ')');
    if (bracketed) {
        // 252 characters, three dots and the bracket make 256; without a bracket, 253 characters
        // and the dots do.
        return text.substr(0, kShortLength - 4) + "..." + last;
    }
    return text.substr(0, kShortLength - 3) + "...";
}

// A value's annotated text; the printer reports damage inside the text.
std::string annotated(const uint64_t* begin, const uint64_t* end) {
    std::string text;
    appendU64JsonAsJson(text, Annotated, begin, static_cast<size_t>(end - begin));
    return text;
}

std::string withoutBraces(std::string text) {
    // The two outer characters go unchecked, so this suits the text of an object: {a:1} becomes
    // a:1, which summarize() then puts between parentheses.
    if (text.size() >= 2) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

uint32_t applyKovaLogLevel(uint32_t flags, uint32_t requested) {
    if ((requested & kova_log::kReplaceFlags) != 0) {
        return requested & ~kova_log::kReplaceFlags;
    }
    constexpr uint32_t kLowBits = 0x3;
    // The two low bits are compared as a number and the rest are merged bit by bit. Flags 0x12
    // with a request of 0x21 give 0x32: level 2 stays, since 1 is lower, and bit 0x20 is added.
    if ((requested & kLowBits) > (flags & kLowBits)) {
        flags = (flags & ~kLowBits) | (requested & kLowBits);
    }
    return flags | (requested & ~kLowBits);
}

KovaLogger::KovaLogger(std::string name) : name_(std::move(name)), lastTime_(secondsSince1970()) {
    // Creates the shared mutex if no logger has done so yet, so that no later line has to allocate
    // it.
    outputMutex();
}

std::string KovaLogger::getName() const {
    // The name is copied under the lock, since setName() may replace it on another thread at the
    // same moment.
    std::lock_guard lock(nameMutex_);
    return name_;
}

void KovaLogger::setName(std::string name) {
    std::lock_guard lock(nameMutex_);
    name_ = std::move(name);
}

void KovaLogger::setInstanceNameCallback(InstanceNameCallback callback) {
    std::lock_guard lock(nameMutex_);
    callback_ = std::move(callback);
}

std::string KovaLogger::instanceName(uint64_t instanceId) const {
    // The callback is copied and then called without nameMutex_, which is not recursive: a
    // callback that asks for the logger's name would otherwise deadlock. In return, a callback
    // that has just been replaced may still be running on another thread, so what it captures must
    // outlive such a call.
    InstanceNameCallback callback;
    {
        std::lock_guard lock(nameMutex_);
        callback = callback_;
    }
    if (callback) {
        std::string name = callback(instanceId);
        // An empty name means that the callback does not know the id, and the default name below
        // is used.
        if (!name.empty()) {
            return name;
        }
    }
    return instanceId == 0 ? "framework.GlobalInstance" : "instance." + std::to_string(instanceId);
}

std::string KovaLogger::prefix() const {
    std::string text = getName() + ":";
    const uint32_t flags = getFlags();
    if ((flags & (kova_log::kTimeOfDay | kova_log::kDeltaTime)) != 0) {
        const double now = secondsSince1970();
        if ((flags & kova_log::kTimeOfDay) != 0) {
            // The remainder after whole thousands of seconds: 1234567.25 gives 567.25, printed as
            // 567.250000.
            double seconds = now - std::floor(now / 1000) * 1000;
            // Without this cap 999.9999996 would round up to 1000.000000, one character wider than
            // the column.
            if (seconds > 999.999999) {
                seconds = 999.999999;
            }
            char digits[32];
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 6);
            const size_t length = static_cast<size_t>(end - digits);
            if (length < 10) {
                // Zeros on the left keep the stamp ten characters wide: 7.5 is printed as 7.500000
                // and becomes 007.500000.
                text.append(10 - length, '0');
            }
            text.append(digits, end);
            text += ':';
        }
        if ((flags & kova_log::kDeltaTime) != 0) {
            // The first delta counts from the logger's construction, later ones from the last line
            // that carried a delta stamp. The wall clock can be set back, in which case the number
            // is negative.
            const auto micros = static_cast<long long>(std::llround((now - lastTime_) * 1e6));
            lastTime_ = now;
            const std::string digits = std::to_string(micros);
            if (digits.size() < 6) {
                text.append(6 - digits.size(), ' ');
            }
            text += digits + ":";
        }
    }
    if ((flags & kova_log::kProcessId) != 0) {
        text += "pid=" + std::to_string(os::processId()) + ":";
    }
    if ((flags & kova_log::kThreadId) != 0) {
        text += "tid=" + std::to_string(os::threadId()) + ":";
    }
    return text;
}

void KovaLogger::writeLine(const char* tag, const char* format, va_list arguments) const {
    constexpr size_t kLineBuffer = 8192;
    char text[kLineBuffer];
    // Formatted before the lock is taken, so that other loggers wait just for the prefix and the
    // write.
    std::vsnprintf(text, sizeof text, format, arguments);
    std::lock_guard lock(outputMutex());
    writeOut(prefix() + tag + text);
}

void KovaLogger::error(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    writeLine("Error:", format, arguments);
    va_end(arguments);
}

void KovaLogger::warning(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    writeLine("Warning:", format, arguments);
    va_end(arguments);
}

void KovaLogger::info(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    writeLine("Info:", format, arguments);
    va_end(arguments);
}

std::string KovaLogger::summarize(const uint64_t* message, size_t available) const {
    // The header word is read next, so at least one word must be there.
    if (message == nullptr || available == 0) {
        return "(null message)";
    }
    const bool shortening = (getFlags() & kova_log::kShorten) != 0;
    const uint64_t size = getU64JsonValueSize(message[0]);
    // The reader ends at the smaller of the two sizes. If the header claims 50 words and 20 are
    // available, it stops at 20 and the decoder rejects the message instead of reading on.
    KovaU64JsonReader reader(message, message + (size < available ? size : available));
    const unsigned kind = u64json::topByte(message[0]);
    std::string text;
    // Any other kind goes to the response decoder, which throws a type mismatch unless it really
    // is a response.
    if (kind != u64json::kRequestKind && kind != u64json::kNotificationKind) {
        KovaDecodedResponse response(reader);
        text = "RES:" + std::to_string(static_cast<uint32_t>(response.requestId())) + ": " +
               instanceName(response.callerInstanceId()) + " <- ";
        KovaU64JsonReader payload = response.payload();
        const int32_t code = response.errorCode();
        if (code == E_ok) {
            const uint64_t* start = payload.cursor();
            payload.skipValue();
            text += "result=" + shorten(annotated(start, payload.cursor()), shortening);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", static_cast<uint32_t>(code));
            text += "error.code=" + kovaErrorCodeToString(code) + " (0x" + hex + "), error.message=";
            text += payload.readString();
            if (!payload.atEnd()) {
                const uint64_t* start = payload.cursor();
                payload.skipValue();
                text += shorten(annotated(start, payload.cursor()), shortening);
            }
        }
        return text;
    }
    KovaDecodedRequest request(reader);
    if (request.isNotification()) {
        text = "NOT:";
    } else {
        // The low half of the request id is the number shown and the high half is the caller's
        // instance id: 0x0000000500000011 prints as 17 with instance 5 as the caller.
        text = "REQ:" + std::to_string(static_cast<uint32_t>(request.requestId())) + ":";
        if (request.method() != "instanceRegistry_registerInstance") {
            text += ' ';
            text += instanceName(request.requestId() >> 32);
        }
    }
    const KovaU64JsonObjectReader& params = request.params();
    text += " -> " + instanceName(request.targetInstanceId()) + " " + std::string(request.method()) + "(" +
            shorten(withoutBraces(annotated(params.objectBegin(), params.objectEnd())), shortening) + ")";
    return text;
}

void KovaLogger::logMessage(const uint64_t* message, size_t available) const {
    const uint32_t flags = getFlags();
    const uint32_t level = flags & kova_log::kLevelMask;
    // Levels 1 and 2 build their text before the lock, so damaged words throw with nothing written
    // and no other logger held up.
    std::string body;
    if (level == 1) {
        body = summarize(message, available) + "\n";
    } else if (level == 2) {
        body = u64JsonMessageToString(message, Annotated, available) + "\n";
    }
    std::lock_guard lock(outputMutex());
    if (level >= 1 && level <= 2) {
        writeOut(prefix() + body);
    } else if (level == 3) {
        // The dump is collected first and written in one piece. It is built under the lock because
        // prefix() needs it.
        std::ostringstream dump;
        writeKovaMessageDump(prefix(), dump, message, false, available);
        writeOut(dump.str());
    }
    // Independent of the level, so words can be dumped with no trace at all. This prefix is a new
    // one: after a trace with delta stamps, its delta counts from that trace.
    if ((flags & kova_log::kWordDump) != 0) {
        std::ostringstream words;
        writeU64JsonWordDump(prefix(), words, message, (flags & kova_log::kShorten) != 0 ? 16 : 0, available);
        writeOut(words.str());
    }
}

}  // namespace kova::r0main
