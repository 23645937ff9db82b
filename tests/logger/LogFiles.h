#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostCommand.h"
#include "os/Process.h"

namespace logger_test {

// Each test runs in a directory of its own, where the logs it makes land.
class InTempDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() / ("dov_logger_" + std::to_string(os::processId()) + "_" +
                                                         std::string(info->test_suite_name()) + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

// A file as text: on Windows, where the logs end their lines with "\r\n", the line ends read as "\n".
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Whether the tools that check the logs (xmllint, and Python's XML reader) can be started from this program.
inline bool hostToolsRun() {
    return dovtest::hostCommandRuns("xmllint") && dovtest::hostCommandRuns("python3");
}

#define DOV_SKIP_WITHOUT_HOST_TOOLS()                                              \
    if (!hostToolsRun()) {                                                         \
        GTEST_SKIP() << "xmllint and python3 cannot be started from this program"; \
    }

inline bool xmllintAccepts(const std::filesystem::path& path) {
    return dovtest::runHostCommand("xmllint --noout '" + dovtest::hostPath(path) + "'").status == 0;
}

// The elements of a log in document order, as "call_num tag text" lines, read with Python's xml.etree.
inline std::vector<std::string> listElements(const std::filesystem::path& path) {
    const dovtest::HostCommandRun run =
        dovtest::runHostCommand("python3 '" LOGGER_TEST_DIR "/list_log.py' '" + dovtest::hostPath(path) + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string& output = run.output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// True when expected occurs in lines in this order (not necessarily adjacent). An expected line without text also
// matches the element with any text.
inline bool containsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t next = 0;
    for (const std::string& line : lines) {
        if (next < expected.size() && (line == expected[next] || line.rfind(expected[next] + " ", 0) == 0)) {
            ++next;
        }
    }
    return next == expected.size();
}

// A log cut off inside a call, completed with the root end tag that it lacks.
inline std::string withRootClosed(const std::string& log) {
    const size_t start = log.find("\n<") + 2;
    const size_t end = log.find('\n', start);
    return log + "</" + log.substr(start, end - start) + ">\n";
}

// The log with what changes from run to run replaced by fixed texts.
inline std::string maskRunFacts(std::string log) {
    static const std::vector<std::pair<std::regex, std::string>> masks = {
        {std::regex(R"(VEPUlog-([A-Za-z0-9_.]+)-[0-9]+)"), "VEPUlog-$1-PID"},
        {std::regex(R"( time="[^"]*")"), R"( time="TIME")"},
        {std::regex(R"( hostname="[^"]*")"), R"( hostname="HOST")"},
        {std::regex(R"( OS="[^"]*")"), R"( OS="OS")"},
        {std::regex(R"( threadId="[0-9]+")"), R"( threadId="TID")"},
        {std::regex(R"( call_time="[^"]*")"), R"( call_time="T")"},
        {std::regex(R"(<return_time>[^<]*</return_time>)"), "<return_time>T</return_time>"},
        {std::regex(R"(0x[0-9a-f]{16})"), "0xADDRESS"},
    };
    for (const auto& [pattern, replacement] : masks) {
        log = std::regex_replace(log, pattern, replacement);
    }
    return log;
}

}  // namespace logger_test
