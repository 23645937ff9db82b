// The yardstick of the platform's start-up: a SystemC program that elaborates nothing and runs for no time.
#include <systemc>

int sc_main(int, char*[]) {
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    return 0;
}
