// Any CPI file, with two files beside it that it may include: parsing, building a database and looking up opcodes
// in every profile end without touching memory they do not own, and every CPI found is positive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/builtin/cpi/CpiDatabase.h"
#include "plugins/builtin/cpi/CpiParser.h"
#include "plugins/builtin/cpi/CpiUtils.h"
#include "plugins/builtin/cpi/InstructionClassTree.h"

namespace {

// The directory and the two includable files are made on the first call only; the input file is
// rewritten on each run.
const std::string& inputPath() {
    static const std::string path = [] {
        const auto directory = std::filesystem::temp_directory_path() / "dov-cpi-fuzz";
        std::filesystem::create_directories(directory);
        std::ofstream(directory / "classes.cpi") << "DefineClass Add Mask=0x0000F000 Value=0x00001000 ISet=R32\n"
                                                    "DefineClass Sub Mask=0x0000F000 Value=0x00002000 ISet=R32\n"
                                                    "DefineClass Push Mask=0xFE00 Value=0xB400 ISet=Q32\n";
        // Includes the first file, so an input naming core.cpi reaches nested inclusion, a CPU
        // type and a CPI for a class defined elsewhere.
        std::ofstream(directory / "core.cpi") << "Include FilePath=classes.cpi\n"
                                                 "DefineCpuType Fast ISets=R32,Quill\n"
                                                 "DefineCpi Add ISet=R32 Cpi=3 CpuType=Fast\n";
        return (directory / "input.cpi").string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The messages about hostile files are not wanted here.
    static std::ostringstream discard;
    // Static, so the stream is redirected once for the process rather than on each run. The buffer
    // is static too, since the streams keep pointing at it.
    static std::streambuf* const errors = std::cerr.rdbuf(discard.rdbuf());
    static std::streambuf* const output = std::cout.rdbuf(discard.rdbuf());
    (void)errors, (void)output;
    discard.str({});
    {
        // The inner block closes the stream, which flushes the bytes to disk before the parser
        // opens the file.
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CPIPerClass::CPIPerClassParser parser;
    if (parser.ParseFile(inputPath().c_str(), nullptr) == 0) {
        CPIPerClass::CpiDatabase database;
        database.Build(parser.contents());
        database.FindCpuMapping("core0");
        // The default profile is added by hand beside those in profiles(). These are borrowed
        // pointers, valid while database lives.
        std::vector<const CPIPerClass::CorePerformanceProfile*> profiles{&database.defaultProfile()};
        for (const auto& profile : database.profiles()) {
            profiles.push_back(profile.get());
        }
        for (const CPIPerClass::CorePerformanceProfile* profile : profiles) {
            for (uint32_t set = 0; set < CPIPerClass::Utils::kInstructSetCount; ++set) {
                // Chosen against the masks of classes.cpi: 0x1000 fits Add, 0x2000 Sub and 0xB400
                // Push. 0x11000 fits Add as well, with a bit set above the mask, while 0 and all
                // ones fit none of the three.
                for (uint32_t opcode : {0x0u, 0x1000u, 0x2000u, 0xB400u, 0x11000u, 0xFFFFFFFFu}) {
                    const double cpi =
                        profile->LookupCpi(opcode, static_cast<CPIPerClass::Utils::EnumInstructSet>(set));
                    // Written as a negation so that NaN, for which every comparison is false,
                    // aborts too.
                    if (!(cpi > 0)) {
                        std::abort();
                    }
                }
            }
        }
    }
    return 0;
}
