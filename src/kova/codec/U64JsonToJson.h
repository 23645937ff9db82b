#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace kova::r0main {

// The text forms of U64JSON. Compact, CompactSplit64 and Indented read back through jsonToU64Json; the annotated
// forms carry comments (hexadecimal values, error-code names, byte-array contents) and are meant for people.
enum KovaJsonFormat : uint32_t {
    Compact = 0,
    CompactSplit64 = 1,  // numbers beyond 32 bits as {"__KovaU64H":H,"__Kova64L":L} objects
    Indented = 2,
    Annotated = 3,
    IndentedAnnotated = 4,
};

// The printers never throw for damaged words: they write "(encoding error: ...)" in place of the broken value, stop,
// and return -176 (E_u64json_encoding_error); 0 on success.

// Appends the value at words (within count words) to out. Text after a value that ends early: "not all data
// consumed".
int appendU64JsonAsJson(std::string& out, uint32_t format, const uint64_t* words, size_t count);
int writeU64JsonAsJson(uint32_t format, const uint64_t* words, size_t count, std::ostream& stream);
// The value or message at message, its size from its first word (whose invalid kinds throw before anything is
// written).
int writeU64JsonMessageAsJson(uint32_t format, const uint64_t* message, std::ostream& stream);
// As text; "(null)" for no message. available bounds the words read when the header claims more.
std::string u64JsonMessageToString(const uint64_t* message, uint32_t format, size_t available = SIZE_MAX);

void writeU64AsSplitObject(uint64_t value, std::ostream& stream);
void writeS64AsSplitObject(int64_t value, std::ostream& stream);
// " /*0x1fu*/" (or signed "/*0x...*/") for values of at least 10; nothing for smaller ones.
void writeNumberHexComment(uint64_t value, std::ostream& stream, bool isSigned);
// "0x.., 0x.."; "(nullptr)" for no words.
void writeHexWordList(std::ostream& stream, const uint64_t* words, size_t count);
// prefix "KovaMessage: " and the message in IndentedAnnotated, a line feed, then the word dump when asked.
void writeKovaMessageDump(const std::string& prefix, std::ostream& stream, const uint64_t* message, bool withWords,
                          size_t available = SIZE_MAX);
// prefix "U64JSON: size=N, data=0x.., ..." and a line feed; limit (when not 0) cuts the words with "...".
void writeU64JsonWordDump(const std::string& prefix, std::ostream& stream, const uint64_t* message, size_t limit,
                          size_t available = SIZE_MAX);

}  // namespace kova::r0main
