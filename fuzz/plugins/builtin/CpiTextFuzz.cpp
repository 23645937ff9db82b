// CPI files from fuzz input: the input is cut at zero bytes into a main file and up to two more files that it may
// include by the names "a.cpi" and "b.cpi". Parsing and building must end without a crash, and after a successful
// build every lookup gives a set's default or the CPI of a class that the opcode is in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <string_view>

#include "os/Process.h"
#include "plugins/builtin/cpi/CpiDatabase.h"
#include "plugins/builtin/cpi/CpiParser.h"

namespace {

namespace fs = std::filesystem;
using namespace CPIPerClass;

bool cpiOfMatch(const std::vector<InstructionClassNode>& nodes, uint32_t opcode, double cpi) {
    for (const InstructionClassNode& node : nodes) {
        if (node.Matches(opcode) && (node.cpi == cpi || cpiOfMatch(node.children, opcode, cpi))) {
            return true;
        }
    }
    return false;
}

void checkLookups(const CorePerformanceProfile& profile, const uint8_t* data, size_t size) {
    for (int set = 0; set < Utils::kInstructSetCount; ++set) {
        const auto instructSet = static_cast<Utils::EnumInstructSet>(set);
        const InstructionSetTree& tree = profile.tree(instructSet);
        for (size_t k = 0; k + 4 <= size && k < 64; k += 4) {
            const uint32_t opcode = uint32_t{data[k]} | uint32_t{data[k + 1]} << 8 | uint32_t{data[k + 2]} << 16 |
                                    uint32_t{data[k + 3]} << 24;
            const double cpi = profile.LookupCpi(opcode, instructSet);
            if (cpi != tree.defaultCpi && !cpiOfMatch(tree.roots, opcode, cpi)) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every run writes its files into one private folder, where includes are found beside the including file. The
    // working directory stays as it is: the fuzzer reads its corpus through relative paths.
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("cpi-text-fuzz-" + std::to_string(os::processId()));
        fs::create_directories(path);
        return path;
    }();
    const char* names[] = {"main.cpi", "a.cpi", "b.cpi"};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (const char* name : names) {
        const size_t cut = rest.find('\0');
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    try {
        CPIPerClassParser parser;
        if (parser.ParseFile((folder / "main.cpi").string().c_str(), nullptr) != 0) {
            return 0;
        }
        CpiDatabase database;
        if (!database.Build(parser.contents())) {
            return 0;
        }
        checkLookups(database.defaultProfile(), data, size);
        for (const auto& profile : database.profiles()) {
            checkLookups(*profile, data, size);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 0;
}
