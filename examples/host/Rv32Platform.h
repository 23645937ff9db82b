#pragma once

#include <systemc>

#include "Framework/Runtime/dov.h"

namespace host {

// The SystemC module that stands for one subsystem: the kernel's four callbacks go to the library, which builds the
// subsystem from its factory and drives it through elaboration and the start and end of the simulation.
class Rv32Platform : public sc_core::sc_module, public dov::dov_evs_base {
public:
    // factory is borrowed and must outlive the module.
    Rv32Platform(const sc_core::sc_module_name& name, hx::ComponentFactory* factory)
        : sc_core::sc_module(name), dov::dov_evs_base(sc_core::sc_module::name(), factory) {}

private:
    void before_end_of_elaboration() override { dov::dov_evs_base::before_end_of_elaboration(); }
    void end_of_elaboration() override { dov::dov_module_base::end_of_elaboration(); }
    void start_of_simulation() override { dov::dov_evs_base::start_of_simulation(); }
    void end_of_simulation() override { dov::dov_module_base::end_of_simulation(); }
};

}  // namespace host
