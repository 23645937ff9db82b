#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/DecimalCommaLocale.h"
#include "host/HostCommand.h"
#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/ParameterValue.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonToJson.h"
#include "os/Process.h"

namespace kova::r0main {
namespace {

namespace fs = std::filesystem;

struct PythonRun {
    int status;
    std::string output;
};

PythonRun runPython(const std::string& mode, const fs::path& target) {
    const dovtest::HostCommandRun run =
        dovtest::runHostCommand("python3 " + dovtest::shellWord(DOV_KOVA_CODEC_TEST_DIR "/cross_check.py") + " " +
                                mode + " " + dovtest::shellWord(dovtest::hostPath(target)));
    return {run.status, run.output};
}

bool pythonRuns() {
    return dovtest::hostCommandRuns("python3");
}

#define SKIP_WITHOUT_PYTHON()                                          \
    if (!pythonRuns()) {                                               \
        GTEST_SKIP() << "python3 cannot be started from this program"; \
    }

// A directory of its own for each test, removed afterwards.
struct ScratchDirectory {
    ScratchDirectory() {
        path = fs::temp_directory_path() / ("kova_codec_" + std::to_string(os::processId()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDirectory() { fs::remove_all(path); }
    fs::path path;
};

std::string hexWords(const KovaU64JsonWriter& writer) {
    std::ostringstream out;
    out << std::hex;
    for (size_t i = 0; i < writer.size(); ++i) {
        out << (i ? " " : "") << writer[i];
    }
    return out.str();
}

std::string hexBytes(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 0xF];
    }
    return text;
}

TEST(PythonCrossCheck, WriterAgreesWithADecoderWrittenFromTheTable) {
    SKIP_WITHOUT_PYTHON();
    ScratchDirectory scratch;
    std::ofstream lines(scratch.path / "values.txt");
    auto emit = [&](const std::string& kind, const std::string& value, auto put) {
        KovaU64JsonWriter writer;
        put(writer);
        lines << kind << " " << value << " : " << hexWords(writer) << "\n";
    };
    for (uint64_t v : {0ULL, 1ULL, (1ULL << 60) - 1, 1ULL << 60, (1ULL << 60) + 1, 0xEFFFFFFFFFFFFFFFULL,
                       0xF000000000000000ULL, ~0ULL}) {
        emit("u64", std::to_string(v), [v](auto& w) { w.putU64(v); });
    }
    for (int64_t v : {int64_t{0}, int64_t{5}, (int64_t{1} << 60) - 1, int64_t{1} << 60, int64_t{-1},
                      -(int64_t{1} << 60), -(int64_t{1} << 60) - 1, INT64_MIN, INT64_MAX}) {
        emit("s64", std::to_string(v), [v](auto& w) { w.putS64(v); });
    }
    for (double d : {0.0, -0.0, 1.5, 5e-324, 1.7976931348623157e308}) {
        std::ostringstream bits;
        bits << std::hex << std::bit_cast<uint64_t>(d);
        emit("double", bits.str(), [d](auto& w) { w.putDouble(d); });
    }
    std::vector<std::string> strings = {"",
                                        "abcdef",
                                        "abcdefg",
                                        "abcdef\t",
                                        "abcdef\x80z",
                                        "abcdefgh",
                                        std::string(15, 's'),
                                        std::string(16, 's'),
                                        std::string(255, 'm'),
                                        std::string(256, 'l'),
                                        std::string(1000, 'x'),
                                        std::string("a\0b", 3)};
    for (const std::string& s : strings) {
        emit("string", hexBytes(s), [&s](auto& w) { w.putString(std::string_view(s)); });
    }
    for (size_t n : {0, 1, 7, 8, 9, 16, 100}) {
        std::string bytes;
        for (size_t i = 0; i < n; ++i) {
            bytes += static_cast<char>(i * 37 + 1);
        }
        emit("bytes", hexBytes(bytes),
             [&bytes](auto& w) { w.putByteArray(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); });
    }
    for (const std::vector<uint64_t>& words : {std::vector<uint64_t>{}, {7}, {1, 0xFFFFFFFFFFFFFFFF, 0}}) {
        std::ostringstream list;
        list << std::hex;
        for (uint64_t w : words) {
            list << w << ",";
        }
        emit("u64array", list.str(), [&words](auto& w) { w.putU64Array(words); });
    }
    emit("null", "-", [](auto& w) { w.putNull(); });
    emit("bool", "1", [](auto& w) { w.putBool(true); });
    emit("bool", "0", [](auto& w) { w.putBool(false); });
    lines.close();
    const PythonRun run = runPython("decode", scratch.path / "values.txt");
    EXPECT_EQ(run.status, 0) << run.output;
}

// Prints every document that Python wrote in Compact and Indented, for Python to compare.
void printDocuments(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        KovaU64JsonWriter writer;
        ASSERT_NO_THROW(jsonToU64Json(text, writer)) << entry.path();
        for (auto [format, suffix] : {std::pair{Compact, ".compact"}, std::pair{Indented, ".indented"}}) {
            std::string printed;
            EXPECT_EQ(appendU64JsonAsJson(printed, format, writer.data(), writer.size()), 0) << printed;
            fs::path out = entry.path();
            out.replace_extension(suffix);
            std::ofstream(out) << printed;
        }
    }
}

TEST(PythonCrossCheck, JsonDocumentsSurviveTheCodecs) {
    SKIP_WITHOUT_PYTHON();
    ScratchDirectory scratch;
    PythonRun run = runPython("generate", scratch.path);
    ASSERT_EQ(run.status, 0) << run.output;
    printDocuments(scratch.path);
    run = runPython("compare", scratch.path);
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(PythonCrossCheck, JsonDocumentsSurviveUnderADecimalCommaLocale) {
    SKIP_WITHOUT_PYTHON();
    ScratchDirectory scratch;
    dovtest::DecimalCommaLocale locale(scratch.path);
    if (!locale.active()) {
        GTEST_SKIP() << dovtest::kNoDecimalCommaLocale;
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");
    EXPECT_EQ(formatWithUnitPrefix(1600, 1, true, true), "  1.6 k");
    const fs::path documents = scratch.path / "documents";
    fs::create_directories(documents);
    PythonRun run = runPython("generate", documents);
    ASSERT_EQ(run.status, 0) << run.output;
    printDocuments(documents);
    locale.leave();
    run = runPython("compare", documents);
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(PythonCrossCheck, WideIntegersAgreeWithPythonIntegers) {
    SKIP_WITHOUT_PYTHON();
    ScratchDirectory scratch;
    const fs::path file = scratch.path / "integers.txt";
    const PythonRun run = runPython("widegen", file);
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream in(file);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        const size_t first = line.find('|');
        const size_t second = line.find('|', first + 1);
        const std::string text = line.substr(0, first);
        const bool unsignedOnly = line[first + 1] == '1';
        const std::string expected = line.substr(second + 1);
        std::vector<uint64_t> words;
        const int32_t code = parseWideInteger(text, words, unsignedOnly);
        if (expected == "error") {
            EXPECT_EQ(code, E_invalid_numeric_value) << text;
        } else {
            ASSERT_EQ(code, E_ok) << text;
            std::ostringstream got;
            got << std::hex;
            for (size_t i = 0; i < words.size(); ++i) {
                got << (i ? " " : "") << words[i];
            }
            EXPECT_EQ(got.str(), expected) << "'" << text << "'";
        }
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace kova::r0main
