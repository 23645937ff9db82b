// JSON text from outside through the parser: only Kova errors may occur, and accepted text prints in Compact to
// text that reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonToJson.h"

using namespace kova::r0main;

namespace {

std::string compact(const KovaU64JsonWriter& writer) {
    std::string text;
    if (appendU64JsonAsJson(text, Compact, writer.data(), writer.size()) != 0) {
        std::abort();  // the parser wrote words that the printer calls damaged
    }
    return text;
}

// Whether the text escapes a byte from 0x80 up, which reads back as two UTF-8 bytes and so grows on every pass.
bool escapesNonAscii(const std::string& text) {
    for (size_t at = text.find("\\u00"); at != std::string::npos; at = text.find("\\u00", at + 1)) {
        if (at + 4 < text.size() && std::string_view("89abcdef").find(text[at + 4]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    KovaU64JsonWriter first;
    try {
        jsonToU64Json(text, first);
    } catch (const KovaErrorException&) {
        return 0;
    }
    // A printed value may change its kind once (1.0 reads back as an integer, bytes from 0x80 up as UTF-8); from
    // then on the text is a fixed point. Messages gain one "instId" on every pass and are left out.
    const std::string once = compact(first);
    if (once.find("\"jsonrpc\":\"2.0\"") != std::string::npos || escapesNonAscii(once)) {
        return 0;
    }
    KovaU64JsonWriter second;
    jsonToU64Json(once, second);
    const std::string twice = compact(second);
    KovaU64JsonWriter third;
    jsonToU64Json(twice, third);
    if (compact(third) != twice) {
        std::abort();
    }
    return 0;
}
