#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#if defined(__MINGW32__)
#define KOVA_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define KOVA_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace kova::r0main {

// Bits of a logger's flags.
namespace kova_log {
constexpr uint32_t kLevelMask = 0x7;         // 0 none, 1 one-line summary, 2 JSON text, 3 full dump
constexpr uint32_t kWordDump = 0x8;          // also the message's words
constexpr uint32_t kTimeOfDay = 0x10;        // prefix: seconds of the wall clock, modulo 1000
constexpr uint32_t kDeltaTime = 0x20;        // prefix: microseconds since the previous delta stamp
constexpr uint32_t kThreadId = 0x40;         // prefix: tid=
constexpr uint32_t kProcessId = 0x80;        // prefix: pid=
constexpr uint32_t kShorten = 0x100;         // summaries cut to 256 characters, word dumps to 16 words
constexpr uint32_t kReplaceFlags = 0x10000;  // in a requested level word: take the word as given
}  // namespace kova_log

// How an owner applies a requested level word to its logger's flags: with kReplaceFlags the word (without that
// bit) replaces the flags; otherwise the level is only ever raised and the other bits are only ever added.
uint32_t applyKovaLogLevel(uint32_t flags, uint32_t requested);

// Writes printf-style diagnostic lines and traces of Kova messages to standard output. Every logger of the process
// writes under one output mutex, so that lines never interleave. Any thread may log through any logger.
class KovaLogger {
public:
    using InstanceNameCallback = std::function<std::string(uint64_t instanceId)>;

    explicit KovaLogger(std::string name);
    KovaLogger(const KovaLogger&) = delete;
    KovaLogger& operator=(const KovaLogger&) = delete;

    std::string getName() const;
    void setName(std::string name);
    // Resolves instance ids in message traces. It runs under the output mutex: it must not log.
    void setInstanceNameCallback(InstanceNameCallback callback);
    uint32_t getFlags() const { return flags_.load(std::memory_order_relaxed); }
    void setFlags(uint32_t flags) { flags_.store(flags, std::memory_order_relaxed); }
    uint32_t level() const { return getFlags() & kova_log::kLevelMask; }

    // One line "name:[stamps:]Error:" + text; the format gives the line feed. Text beyond 8191 bytes is cut.
    void error(const char* format, ...) const KOVA_PRINTF_FORMAT(2, 3);
    void warning(const char* format, ...) const KOVA_PRINTF_FORMAT(2, 3);
    void info(const char* format, ...) const KOVA_PRINTF_FORMAT(2, 3);

    // The trace of one message at the level of the flags. Damaged words throw the reader's error before anything
    // is written. available bounds the words read when the header claims more.
    void logMessage(const uint64_t* message, size_t available = SIZE_MAX) const;
    // The one-line summary of a message ("REQ:17: caller -> target method(args)").
    std::string summarize(const uint64_t* message, size_t available = SIZE_MAX) const;
    // The callback's name for an id, or "framework.GlobalInstance" for 0 and "instance.<id>" otherwise.
    std::string instanceName(uint64_t instanceId) const;

private:
    void writeLine(const char* tag, const char* format, va_list arguments) const KOVA_PRINTF_FORMAT(3, 0);
    // Built under the output mutex, since the delta stamp updates lastTime_.
    std::string prefix() const;

    mutable std::mutex nameMutex_;  // guards name_ and callback_
    std::string name_;
    InstanceNameCallback callback_;
    std::atomic<uint32_t> flags_{0};
    mutable double lastTime_;  // guarded by the process's output mutex
};

}  // namespace kova::r0main
