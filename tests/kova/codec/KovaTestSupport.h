#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/codec/U64Json.h"

namespace kova::r0main::testing {

// Runs f and checks that it throws E with the given code and message.
template <class E, class F>
void expectKovaError(F&& f, int32_t code, const std::string& message, const std::string& data = "") {
    try {
        f();
        ADD_FAILURE() << "no exception; expected: " << message;
    } catch (const E& error) {
        EXPECT_EQ(error.getErrorCode(), code) << error.what();
        EXPECT_EQ(error.getMessage(), message);
        if (!data.empty()) {
            EXPECT_EQ(error.getData(), data);
        }
    }
}

inline std::vector<uint64_t> wordsOf(const KovaU64JsonWriter& writer) {
    return writer.words();
}

}  // namespace kova::r0main::testing
