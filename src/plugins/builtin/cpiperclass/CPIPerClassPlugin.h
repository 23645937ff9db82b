#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "interfaces/plugin/CPIPluginInterface.h"
#include "support/plugin/GenericPlugin.h"

namespace nubix {
class RQInterface;
struct VEPUParameterValue_t;
}  // namespace nubix

namespace CPIPerClass {

class CpiDatabase;
class CorePerformanceProfile;

// The CPIs of one profile for a core model. Keeps the database alive, so that it stays valid after the plug-in
// instance is released, while the models terminate.
class HandlerImplementation final : public hx::CpiPluginHandlerInterface {
public:
    HandlerImplementation(std::shared_ptr<const CpiDatabase> database, const CorePerformanceProfile& profile);

    double ComputeCpi(uint32_t opcode, int32_t codeType) override;

private:
    std::shared_ptr<const CpiDatabase> database_;
    const CorePerformanceProfile& profile_;  // owned by database_
};

// A core model's view of the plug-in's database, which it shares.
class PluginImplementation final : public CPIPluginInterface {
public:
    explicit PluginImplementation(std::shared_ptr<CpiDatabase> database);

    bool LoadCpiFile(const char* path) override;
    hx::CpiPluginHandlerInterface* GetHandler(const char* instanceName, const char* cpuType) override;
    void ReleaseHandler(hx::CpiPluginHandlerInterface* handler) override;

private:
    std::shared_ptr<CpiDatabase> database_;
};

}  // namespace CPIPerClass

// The instance of the built-in plug-in "CPIPerClass": it reads the CPI file named by its parameter "cpi_file" when
// it is made, and offers core models a CPIPluginInterface factory when the simulation has a component named
// "CPIPluginInterface". A file that cannot be read or built leaves it without CPIs: the run goes on and create()
// gives null. Its notices go to standard output and begin with its name.
class CPIPerClassPlugin final : public hx::FactoryPlugin<CPIPluginInterface> {
public:
    static constexpr const char* kPluginType = "CPI";
    static constexpr const char* kPluginName = "CPIPerClassPlugin";
    static constexpr uint32_t kCpiFileParameter = 0;

    // The instance name is not used: every instance is called kPluginName.
    CPIPerClassPlugin(const char* instanceName, uint32_t count, const nubix::VEPUParameterValue_t* values);
    ~CPIPerClassPlugin() override;

    CPIPluginInterface* create() override;

    // Writes kPluginName, ": ", text and a line end to standard output.
    static void report(std::string_view text);

private:
    std::shared_ptr<CPIPerClass::CpiDatabase> database_;
};

namespace dov::builtin {

// The process-wide factory of the built-in plug-in "CPIPerClass", as its RQInterface.
nubix::RQInterface* CPIPerClass();

}  // namespace dov::builtin
