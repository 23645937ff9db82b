/*
 * Checks how KovaParamMap splits a separated specification into named parameters, converts their
 * values when asked, and tracks which names have been looked up. Malformed input is expected to
 * surface as a KovaErrorException with E_syntax_error and an exact text.
 */
#include <gtest/gtest.h>

#include "kova/codec/KovaError.h"
#include "kova/transport/KovaParamMap.h"

namespace {

using kova::impl::KovaParamMap;
using namespace kova::r0main;

TEST(ParamMap, PiecesAreTrimmedReplacedAndReportedWhenUnused) {
    KovaParamMap map;
    // Spaces around names and values are dropped, the empty piece between two commas is skipped,
    // and the later port wins, so 9000 gives way to 0x2400.
    map.parseAssignments("tcpserver, port = 9000,,port=0x2400,b,a, allowRemote=yes", ',');
    EXPECT_TRUE(map.has("tcpserver"));
    EXPECT_EQ(map.getUint("port", 7100), 0x2400u);
    EXPECT_EQ(map.getUint("endport", 7), 7u);
    EXPECT_TRUE(map.getBool("allowRemote", false));
    // Just a and b are left, in sorted order: the lookups above marked the other names as used.
    EXPECT_EQ(map.getUnusedParametersMessage("Error: "), "Error: Unused parameter(s): a, b");
    EXPECT_TRUE(map.getBool("a", false));  // the implicit value is 1
    (void)map.has("b");
    EXPECT_EQ(map.getUnusedParametersMessage("Error: "), "");

    KovaParamMap suffixed;
    suffixed.parseAssignments("endport=7k", ',');
    // The suffix k multiplies by 1024: 7 * 1024 = 7168.
    EXPECT_EQ(suffixed.getUint("endport", 0), 7168u);
}

TEST(ParamMap, ErrorsCarrySyntaxErrorAndTheirTexts) {
    const auto failure = [](const char* spec, const char* key, bool asBool) -> std::string {
        try {
            KovaParamMap map;
            map.parseAssignments(spec, ',');
            // With a null key, parsing alone has to fail.
            if (key != nullptr) {
                asBool ? (void)map.getBool(key, false) : (void)map.getUint(key, 0);
            }
        } catch (const KovaErrorException& error) {
            EXPECT_EQ(error.getErrorCode(), E_syntax_error);
            return error.getMessage();
        }
        return "no error";
    };
    EXPECT_EQ(failure("tcpserver,=3", nullptr, false),
              "Parameter name in parameter assignment must not be empy (got '=3')");
    EXPECT_EQ(failure("port=9x", "port", false), "Parse error in uint value '9x' of parameter 'port'");
    EXPECT_EQ(failure("allowRemote=perhaps", "allowRemote", true),
              "Parse error in bool value 'perhaps' of parameter 'allowRemote'");
}

}  // namespace
