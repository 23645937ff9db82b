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
        std::int32_t tryToLoadExtLineInfo = -1;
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
