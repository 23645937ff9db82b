/*
 * Loads plug-ins through plugin_load and checks both outcomes. The first test loads a working
 * library, takes the new instance's id from the result, calls that instance, and then sees a
 * second load refused. The second test tries each unusable path twice and expects the same error
 * both times.
 */
#include <gtest/gtest.h>

#include "KovaTestClient.h"

namespace kova::r0main::test {
namespace {

// The path travels as a std::string with its length, so one with a zero byte inside is passed on
// whole.
Answer load(KovaInstance& caller, const std::string& path) {
    return call(caller, 0, "plugin_load", [&](KovaU64JsonObjectWriter& p) { p.member("path").putString(path); });
}

TEST(KovaPlugins, LoadsACPlugInThatRegistersAndServesAnInstance) {
    KovaGlobalInstance global;
    KovaInstance client(&global, "client.test", 2);
    Answer loaded = load(client, KOVA_TEST_PLUGIN);
    ASSERT_EQ(loaded.code, 0) << loaded.message;
    KovaU64JsonReader reader(loaded.result);
    KovaU64JsonArrayReader list = reader.openArray();
    ASSERT_EQ(list.count(), 1u);
    KovaU64JsonObjectReader info = list.reader().openObject();
    EXPECT_EQ(info.readStringMember(KovaU64JsonStringConstant("instName")), "plugin.test");
    const uint64_t id = info.readU64Member(KovaU64JsonStringConstant("instId"));
    EXPECT_EQ(info.readStringMember(KovaU64JsonStringConstant("connectionInfo")),
              std::string("plugin:") + KOVA_TEST_PLUGIN);

    // The plug-in answers with what it observed during its entry point.
    Answer served = call(client, id, "anything");
    ASSERT_EQ(served.code, 0);
    const std::vector<uint64_t> observed = served.result.words;
    ASSERT_EQ(observed.size(), 3u);
    // The error codes arrive in unsigned 64-bit words; the cast takes the low 32 bits as a signed
    // number, so 0xFFFFFFFF becomes -1.
    EXPECT_EQ(static_cast<int32_t>(observed[0]), E_internal_error) << "a load inside an entry point is refused";
    EXPECT_EQ(static_cast<int32_t>(observed[1]), E_unsupported_argument_value);
    EXPECT_EQ(static_cast<int32_t>(observed[2]), E_malformatted_request);

    Answer again = load(client, KOVA_TEST_PLUGIN);
    EXPECT_EQ(again.code, E_plugin_already_loaded);
    EXPECT_EQ(again.message, std::string("Plugin \"") + KOVA_TEST_PLUGIN + "\" has already been loaded");
}

TEST(KovaPlugins, ReportsLibrariesThatCannotBeLoadedAndLetsThemBeTriedAgain) {
    KovaGlobalInstance global;
    KovaInstance client(&global, "client.test", 2);
    struct Case {
        std::string path;
        int32_t code;
        std::string message;
    };
    // Explicit lengths keep the zero byte, where a plain C string would end. The path has 8
    // characters, and its message has 19 before the opening quote, 8 of path and 2 quotes, which
    // makes 29. An empty message means that only a fixed prefix is compared.
    const Case cases[] = {
        {"/nonexistent/plugin.so", E_error_loading_dso, "Failed to open DSO \"/nonexistent/plugin.so\""},
        {"", E_error_loading_dso, "Failed to open DSO \"\""},
        {std::string("/tmp/a\0b", 8), E_error_loading_dso, std::string("Failed to open DSO \"/tmp/a\0b\"", 29)},
        {KOVA_TEST_PLUGIN_WITHOUT_ENTRY, E_internal_error, ""},
    };
    for (const Case& c : cases) {
        // The second attempt must fail just like the first, and not with E_plugin_already_loaded,
        // which shows that a failed load is not recorded as loaded.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Answer answer = load(client, c.path);
            EXPECT_EQ(answer.code, c.code) << c.path;
            if (!c.message.empty()) {
                EXPECT_EQ(answer.message, c.message);
            } else {
                EXPECT_EQ(answer.message.rfind("Failed to find symbol \"kovaInitPlugin\": ", 0), 0u) << answer.message;
            }
        }
    }
}

}  // namespace
}  // namespace kova::r0main::test
