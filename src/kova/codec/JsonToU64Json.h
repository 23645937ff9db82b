#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kova/codec/KovaValue.h"

namespace kova::r0main {

class KovaU64JsonWriter;

// How deeply arrays and objects may nest, in JSON text and in U64JSON printed as text.
constexpr int kMaxJsonNestingDepth = 256;
// The parse error's message for text nested deeper.
extern const char* const kJsonNestedTooDeeply;

// Parses one JSON value and appends its U64JSON encoding to writer. Besides standard JSON it reads what the
// library's own printers write: hexadecimal and octal integers, single-quoted strings, bare member names, one
// trailing comma, split 64-bit numbers and the byte-array object. An object with the members of a JSON-RPC 2.0
// request, notification or response becomes a message, at any depth. The text ends at its end or at a NUL.
//
// Throws KovaErrorJsonParseError for text that does not parse; the readers' errors raised while a message is built
// pass through unchanged. Words appended before an error stay in the writer.
void jsonToU64Json(std::string_view text, KovaU64JsonWriter& writer);

// As above; when a top-level message was valid JSON with an "id" but could not be built (for example "params":
// [1]) or held a value nested too deeply, unbuiltMessageId receives that id before the error leaves, so that the
// caller can answer it. Text nested too deeply leaves nothing in the writer.
void jsonToU64Json(std::string_view text, KovaU64JsonWriter& writer, std::optional<uint64_t>& unbuiltMessageId);

// The first value of the text's encoding as a KovaValue.
KovaValue jsonToKovaValue(std::string_view text);

}  // namespace kova::r0main
