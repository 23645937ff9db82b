#pragma once

#include <cstdint>
#include <string>

#include "loader/ObjectLoaderFormatSpecificLoader.h"

// ELF images of 32 or 64 bits in either byte order: format facts, the entry point, memory contents from the
// loadable segments (or from the sections, when the program header table is not used) and every named symbol.
// Nothing is relocated.
class ObjectLoaderFormatSpecificLoaderELFType : public ObjectLoaderFormatSpecificLoader {
public:
    // The loader's parameters; they stay set for later loads.
    struct Parameters {
        bool ignoreProgramHeader = false;
        int useVirtualAddresses = 2;  // 0 p_paddr, 1 p_vaddr, 2 and 3 the same with a fall-back when all are zero
        bool loadLocalFunctionsForFunctionInfo = false;
        bool loadWeakFunctionsForFunctionInfo = false;
        bool putLineInfoIntoSimulator = false;
        std::string localFunctionPrefix;
        std::string weakFunctionPrefix;
        // The value of the symbol debug_line_ext_shift_value__ for which .debug_line_ext replaces .debug_line: a
        // shift of addresses, or none.
        static constexpr std::int32_t kNoExtLineShift = -1;
        static constexpr std::int32_t kMaxExtLineShift = 63;
        std::int32_t tryToLoadExtLineInfo = kNoExtLineShift;
        bool loadDWARFDebugInfo = true;
        int loadNOBITSRegions = 1;  // 0 never, 1 always, 2 unless the machine is 40
    };

    void load(FileInterface* file, ObjectLoaderRawInterface& rawSink, bool verbose) override;
    const char* name() const override { return "ELF"; }
    void setLoaderParameter(const std::string& name, const std::string& value) override;

    const Parameters& parameters() const { return parameters_; }

private:
    Parameters parameters_;
};
