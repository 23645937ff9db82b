// rv32-platform: one RV32I subsystem "sys" on the SystemC kernel. The command line goes to the library, which
// loads the firmware (-a), connects debuggers (-I, -S) and runs the simulation.
#include <memory>

#include <systemc>

#include "Framework/Runtime/dov.h"
#include "HostSimControl.h"
#include "Rv32Platform.h"
#include "Rv32Subsystem.h"
#include "Uart.h"
#include "support/util/Environment.h"

int sc_main(int argc, char* argv[]) {
    // This platform has no processor of the default kind, so the library must not look for its plug-in.
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
    // The objects of this one process need no registry shared with other processes.
    if (!hx::isEnVarSet("KORRIN_USE_SINGLETON_REGISTRY")) {
        hx::setEnVar("KORRIN_USE_SINGLETON_REGISTRY", "off");
    }
    // The kernel's own notices (such as the one of sc_stop) are not the platform's output.
    sc_core::sc_report_handler::set_actions(sc_core::SC_INFO, sc_core::SC_DO_NOTHING);

    // The control and the factory live until the process ends: the library's threads may still call the control
    // while the process winds down.
    static host::HostSimControl control;
    dov::dov_initialize("rv32-platform", &control);
    // The core's console register feeds the UART, a model of the host's own that debuggers see too.
    auto uart = std::make_unique<host::Uart>("uart");
    static rv32::Rv32Factory factory([device = uart.get()](uint8_t byte) { device->transmit(byte); });
    auto module = std::make_unique<host::Rv32Platform>("sys", &factory);
    // Only now do the subsystem's options (-a, -C, --data, ...) exist.
    dov::dov_parse_and_configure(argc, argv, nullptr, true);

    control.mainLoop();
    module.reset();
    uart.reset();

    int status = 0;
    for (const dov::dov_exitcode_entry& entry : dov::dov_get_exitcode_list()) {
        status = entry.exit_code;
    }
    return dov::dov_get_error_count() != 0 ? 1 : status;
}
