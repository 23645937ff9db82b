#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kova::r0main {

// The log lines of one Kova instance, written to standard output. Lines of all loggers are serialised by one
// process-wide output mutex, which is held only while one line is written and never while the instance-name
// callback runs.
class KovaLogger {
public:
    using InstanceNameCallback = std::function<std::string(uint64_t instId)>;

    explicit KovaLogger(std::string name = {}) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // The verbosity is in the low two bits; flag bits above belong to the message tracer.
    uint32_t level() const { return level_; }
    void setLevel(uint32_t level) { level_ = level; }
    void setInstanceNameCallback(InstanceNameCallback callback) { instanceName_ = std::move(callback); }
    std::string instanceName(uint64_t instId) const { return instanceName_ ? instanceName_(instId) : std::string(); }

    void info(const std::string& text) const { write("INFO", text); }
    void warning(const std::string& text) const { write("WARNING", text); }
    void error(const std::string& text) const { write("ERROR", text); }
    // One message as one-line JSON text, after the prefix.
    void traceMessage(const char* prefix, const uint64_t* message) const;

private:
    void write(const char* severity, const std::string& text) const;

    std::string name_;
    uint32_t level_ = 0;
    InstanceNameCallback instanceName_;
};

// The message as one-line JSON text, for log lines; never throws.
std::string messageToLogText(const uint64_t* message);

}  // namespace kova::r0main
