// Any CPI file: parsing it and building a database from what parsed returns, and a file that parses builds
// without touching memory it does not own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "plugins/builtin/cpi/CpiDatabase.h"
#include "plugins/builtin/cpi/CpiParser.h"

namespace {

const std::string& inputPath() {
    static const std::string path = [] {
        const auto directory = std::filesystem::temp_directory_path() / "dov-cpi-fuzz";
        std::filesystem::create_directories(directory);
        return (directory / "input.cpi").string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The messages about hostile files are not wanted here.
    static std::ostringstream discard;
    static std::streambuf* const errors = std::cerr.rdbuf(discard.rdbuf());
    static std::streambuf* const output = std::cout.rdbuf(discard.rdbuf());
    (void)errors, (void)output;
    discard.str({});
    {
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CPIPerClass::CPIPerClassParser parser;
    if (parser.ParseFile(inputPath().c_str(), nullptr) == 0) {
        CPIPerClass::CpiDatabase database;
        database.Build(parser.contents());
        database.FindCpuMapping("core0");
    }
    return 0;
}
