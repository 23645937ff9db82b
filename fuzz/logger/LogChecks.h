#pragma once

#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace logger_fuzz {

// The directory that the fuzz targets write their logs to, made once.
inline const std::filesystem::path& logDirectory() {
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / "dov_logger_fuzz";
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

inline std::string readWholeFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Aborts, so that the fuzzer keeps the input, unless the file is a well-formed XML document.
inline void requireWellFormed(const std::string& fileName) {
    const std::string text = readWholeFile(fileName);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), fileName.c_str(), nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (doc == nullptr) {
        std::fprintf(stderr, "log is not well-formed:\n%s\n", text.c_str());
        std::abort();
    }
    xmlFreeDoc(doc);
}

}  // namespace logger_fuzz
