#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "interfaces/Export.h"
#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "plugins/builtin/archmsgformat/ArchMsgFormat.h"

namespace nubix {
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;
}  // namespace nubix

namespace TQX::v1 {
class EventClass;
class SystemTraceInterface;
class TraceSource;
}  // namespace TQX::v1

// Prints the architectural messages that models emit through trace sources named "ArchMsg...": one formatted
// message per event, to a trace file or standard output, with source, category and tag filters, repeat suppression
// and an optional exit after the first message. A disabled instance traces nothing. Thread: the simulation thread.
class ArchMsgTrace final : public TQX::v1::PluginInstance {
public:
    // The parameter ids.
    enum Parameter : uint32_t {
        kTraceFile = 0,
        kSuppressRepeated = 1,
        kSuppressSources = 2,
        kSuppressCategories = 3,
        kExitOnFirstOutput = 4,
        kFilterTags = 5,
    };

    // The parameter table of the plug-in, in its published order.
    static const std::vector<nubix::VEPUParameterInfo_t>& parameterTable();

    ArchMsgTrace(const char* name, uint32_t count, const nubix::VEPUParameterValue_t* values, bool enabled);
    ~ArchMsgTrace() override;
    ArchMsgTrace(const ArchMsgTrace&) = delete;
    ArchMsgTrace& operator=(const ArchMsgTrace&) = delete;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    nubix::VEPUReturn_t RegisterSimulation(nubix::RQInterface* simulation) override;
    // Withdraws every callback, then deletes the instance.
    nubix::VEPUReturn_t Release() override;
    const char* GetName() override { return name_.c_str(); }
    nubix::VEPUReturn_t RegisterSimulationInPhase(nubix::RQInterface* registry, uint32_t phase) override;
    bool WantsRegistrationPhase(uint32_t phase) override { return phase == 0; }
    nubix::VEPUReturn_t SetRegistrationPhases(const std::set<uint32_t>& phases) override;

    // Whole-text match of pattern ("*" any run, "?" one character) against text; case-sensitive.
    static bool matchWildcard(std::string_view pattern, std::string_view text);
    // Appends the words of text, separated by spaces, tabs and newlines, to words.
    static void splitWords(std::string_view text, std::vector<std::string>& words);

    // Whether a component (with empty event and category) or one of its events passes the suppression lists.
    bool isShown(const std::string& path, const std::string& event, const std::string& category) const;
    void setFilterTags(std::string_view text);

    class SourceInfo;

private:
    void applyParameter(const nubix::VEPUParameterValue_t& value);
    void openOutput(const std::string& path);
    void closeOutput();
    void refreshSources();
    std::vector<std::unique_ptr<SourceInfo>> collectSources();
    void compileFormat(SourceInfo& record);
    void write(std::string_view text);

    static void writeEvent(void* userData, TQX::v1::EventClass* eventClass, const uint8_t* record);

    TQX::v1::SystemTraceInterface* systemTrace_ = nullptr;  // borrowed, from RegisterSimulation on
    std::string name_;
    std::string tracePath_;
    std::FILE* output_ = nullptr;  // owned when it is not standard output
    bool writeFailed_ = false;
    bool enabled_;
    const bool stripCommonPrefix_ = true;
    const bool flushEveryMessage_ = true;
    bool suppressRepeated_ = true;
    bool exitOnFirstOutput_ = false;
    std::vector<std::unique_ptr<SourceInfo>> sources_;
    std::vector<std::string> suppressSources_;
    std::vector<std::string> suppressCategories_;
    archmsg::TextBuffer text_;
    std::unordered_set<std::string> filterTags_;
    nubix::RQInterfaceRegistry registry_{"ArchMsgTrace"};
};

// The factory of ArchMsgTrace instances, which are always enabled.
class ArchMsgTracePluginFactory final : public TQX::v1::PluginFactory {
public:
    ArchMsgTracePluginFactory();

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    uint32_t GetNumberOfParameters() override;
    nubix::VEPUReturn_t GetParameterInfos(nubix::VEPUParameterInfo_t* infos) override;
    nubix::RQInterface* Instantiate(const char* name, uint32_t count,
                                    const nubix::VEPUParameterValue_t* values) override;
    const char* GetType() override { return "TRACE"; }

private:
    nubix::RQInterfaceRegistry registry_{"ArchMsgTracePluginFactory"};
};

// The entry point of the plug-in, loaded by its program symbol: the process-wide factory.
extern "C" DOV_API nubix::RQInterface* ArchMsgTrace_GetRQInterface();
