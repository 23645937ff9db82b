// rv32-plain-platform: the example's RV32I subsystem "sys" on a host without a simulation kernel, for platforms
// where none is at hand. The command line goes to the library, which loads the firmware (-a), loads plug-ins
// (--plugin), connects debuggers (-I, -S) and runs the simulation; the core's console writes to standard output.
#include <memory>
#include <string>

#include "Framework/Runtime/dov.h"
#include "PlainSimControl.h"
#include "Rv32Subsystem.h"
#include "support/util/Environment.h"

namespace {

// The subsystem's module, driven through the steps that a kernel's elaboration and simulation would call.
class Rv32Module : public dov::dov_evs_base {
public:
    Rv32Module(const std::string& name, hx::ComponentFactory* factory) : dov::dov_evs_base(name, factory) {}
    ~Rv32Module() override = default;

    void elaborate() {
        dov::dov_evs_base::before_end_of_elaboration();
        dov::dov_module_base::end_of_elaboration();
    }
    void startSimulation() { dov::dov_evs_base::start_of_simulation(); }
    void endSimulation() { dov::dov_module_base::end_of_simulation(); }
};

}  // namespace

int main(int argc, char* argv[]) {
    // This platform has no processor of the default kind, so the library must not look for its plug-in.
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
    // The library and the plug-ins find their shared objects through the registry's named mapping, not through an
    // external registry library.
    if (!hx::isEnVarSet("KORRIN_USE_SINGLETON_REGISTRY")) {
        hx::setEnVar("KORRIN_USE_SINGLETON_REGISTRY", "off");
    }

    // The control and the factory live until the process ends: the library's threads may still call the control
    // while the process winds down.
    static plainhost::PlainSimControl control;
    dov::dov_initialize("rv32-plain-platform", &control);
    static rv32::Rv32Factory factory;
    auto module = std::make_unique<Rv32Module>("sys", &factory);
    // Only now do the subsystem's options (-a, -C, --data, ...) exist.
    dov::dov_parse_and_configure(argc, argv, nullptr, true);

    module->elaborate();
    module->startSimulation();
    control.mainLoop();
    module->endSimulation();
    module.reset();

    int status = 0;
    for (const dov::dov_exitcode_entry& entry : dov::dov_get_exitcode_list()) {
        status = entry.exit_code;
    }
    return dov::dov_get_error_count() != 0 ? 1 : status;
}
