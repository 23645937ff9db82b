#include <cstdio>

#include <systemc>

#include "Framework/Runtime/dov.h"
#include "HostSimControl.h"  // examples/host: runs the SystemC kernel for the library
#include "Rv32Subsystem.h"   // examples/rv32: the factory of an RV32I subsystem
#include "support/util/Environment.h"

// The module of one subsystem: the kernel's callbacks go to the library, which drives the model.
struct Platform : sc_core::sc_module, dov::dov_evs_base {
    Platform(const sc_core::sc_module_name& name, hx::ComponentFactory* factory)
        : sc_core::sc_module(name), dov::dov_evs_base(sc_core::sc_module::name(), factory) {}
    void before_end_of_elaboration() override { dov::dov_evs_base::before_end_of_elaboration(); }
    void end_of_elaboration() override { dov::dov_module_base::end_of_elaboration(); }
    void start_of_simulation() override { dov::dov_evs_base::start_of_simulation(); }
    void end_of_simulation() override { dov::dov_module_base::end_of_simulation(); }
};

int sc_main(int argc, char* argv[]) {
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");           // no default processor plug-in to look for
    hx::setEnVar("KORRIN_USE_SINGLETON_REGISTRY", "off");  // one process: no registry library shared
    sc_core::sc_report_handler::set_actions(sc_core::SC_INFO, sc_core::SC_DO_NOTHING);
    static host::HostSimControl control;  // outlives the library's threads
    dov::dov_initialize("my-platform", &control);
    static rv32::Rv32Factory factory([](uint8_t byte) { std::putchar(byte); });
    Platform platform("sys", &factory);
    dov::dov_parse_and_configure(argc, argv, nullptr, true);  // -a, -C, -I, -S, --list-regs, ...
    control.mainLoop();  // until the firmware exits or a debugger shuts the simulation down
    return dov::dov_get_error_count() != 0 ? 1 : 0;
}
