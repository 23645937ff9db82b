/*
 * Gives each test a private folder under the system's temporary directory, writes input files
 * there, and runs the parser with both output streams captured.
 */
#include "CpiScratch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "os/Process.h"

namespace cpi_test {

ScratchFiles::ScratchFiles() : previousDirectory_(std::filesystem::current_path()) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "dov_cpi_" + std::to_string(os::processId()) + "_";
    name += test != nullptr ? std::string(test->test_suite_name()) + "_" + test->name() : "scratch";
    // Parameterised tests have slashes in their names, which would turn the folder name into
    // nested folders.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    root_ = std::filesystem::temp_directory_path() / name;
    // Clears what an earlier run with the same process id may have left behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
}

ScratchFiles::~ScratchFiles() {
    // The error_code overloads keep the destructor from throwing. The working directory is
    // restored first, as some platforms refuse to remove the current one.
    std::error_code error;
    std::filesystem::current_path(previousDirectory_, error);
    std::filesystem::remove_all(root_, error);
}

std::string ScratchFiles::write(const std::string& relative, const std::string& text, bool crlf) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::string bytes;
    for (char c : text) {
        if (c == '\n' && crlf) {
            bytes += '\r';
        }
        bytes += c;
    }
    // Binary mode stops the platform from translating line ends.
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    file.close();
    EXPECT_TRUE(file.good()) << path;
    return path.string();
}

Parsed parseFile(const std::string& path) {
    Parsed parsed;
    parsed.parser = std::make_unique<CPIPerClass::CPIPerClassParser>();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    parsed.status = parsed.parser->ParseFile(path.c_str(), nullptr);
    parsed.output = ::testing::internal::GetCapturedStdout();
    parsed.errors = ::testing::internal::GetCapturedStderr();
    return parsed;
}

std::string substitute(std::string text, const std::string& name, const std::string& value) {
    const std::string key = "{" + name + "}";
    // Resumes after the inserted value, so a value containing the key cannot loop forever.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

}  // namespace cpi_test
