#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include <systemc>

#include "Framework/dov/dov_vepu_target.h"

namespace host {

// A transmit-only UART: each byte it sends goes to standard output. Debuggers see it as the target "uart" with the
// registers DATA (the last byte sent) and TXCOUNT (bytes sent so far); writing TXCOUNT resets the count. Bytes come
// from the core on the simulation thread; debuggers read the registers from their own threads, so they are atomic.
class Uart : public sc_core::sc_module, private dov::dov_debug_registers_if {
public:
    // Construct after dov_initialize: the debug target registers itself with the library.
    explicit Uart(const sc_core::sc_module_name& name)
        : sc_core::sc_module(name), target_("uart", sc_core::sc_module::name(), "UART", "1.0") {
        target_.set_registers_if(this);
        target_.add_group("UART", "Transmitter registers");
        // Registers join the group added last.
        dataRegister_ = target_.add_register("DATA", "Last byte sent", 32, dov::DOV_DEBUG_ACCESS_READ_ONLY);
        txCountRegister_ = target_.add_register("TXCOUNT", "Bytes sent", 32, dov::DOV_DEBUG_ACCESS_READ_WRITE);
    }

    void transmit(uint8_t byte) {
        data_ = byte;
        ++txCount_;
        std::fputc(byte, stdout);
        if (byte == '\n') {
            std::fflush(stdout);
        }
    }

private:
    bool read_register(uint32_t reg, uint8_t* value) override {
        uint32_t word = 0;
        if (reg == dataRegister_) {
            word = data_.load();
        } else if (reg == txCountRegister_) {
            word = txCount_.load();
        } else {
            return false;
        }
        for (int k = 0; k < 4; ++k) {
            value[k] = static_cast<uint8_t>(word >> (8 * k));
        }
        return true;
    }
    bool write_register(uint32_t reg, const uint8_t* value) override {
        if (reg != txCountRegister_) {
            return false;
        }
        txCount_ = static_cast<uint32_t>(value[0]) | static_cast<uint32_t>(value[1]) << 8 |
                   static_cast<uint32_t>(value[2]) << 16 | static_cast<uint32_t>(value[3]) << 24;
        return true;
    }
    void set_register_bpt(uint32_t) override {}
    void clear_register_bpt(uint32_t) override {}

    uint32_t dataRegister_ = 0;
    uint32_t txCountRegister_ = 0;
    std::atomic<uint32_t> data_{0};
    std::atomic<uint32_t> txCount_{0};
    dov::dov_vepu_target target_;
};

}  // namespace host
