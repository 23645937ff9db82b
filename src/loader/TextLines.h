#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

class FileInterface;

// Reads a text file line by line through a block buffer, from the file's current position. Lines are read whole,
// whatever their length; the newline is not part of a line.
class LineReader {
public:
    // failureText names the failed operation in the error of a read that fails before the end of the file.
    explicit LineReader(FileInterface& file, const char* failureText = "fread error");

    // False at the end of the file. Throws ObjectLoaderError when a read fails.
    bool next(std::string& line);

private:
    bool fill();

    FileInterface& file_;
    const char* failureText_;
    std::string block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

// Character classes of the text formats, independent of the locale. A carriage return is white space.
inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool isDecDigit(char c) {
    return c >= '0' && c <= '9';
}
// The value of a hexadecimal digit of either case, or -1; a table, because the text formats decode every digit.
inline int hexDigitValue(char c) {
    static constexpr auto kTable = [] {
        std::array<signed char, 256> table{};
        for (int i = 0; i < 256; ++i) {
            table[i] = static_cast<signed char>(i >= '0' && i <= '9'   ? i - '0'
                                                : i >= 'a' && i <= 'f' ? i - 'a' + 10
                                                : i >= 'A' && i <= 'F' ? i - 'A' + 10
                                                                       : -1);
        }
        return table;
    }();
    return kTable[static_cast<unsigned char>(c)];
}
inline bool isHexDigit(char c) {
    return hexDigitValue(c) >= 0;
}
inline bool isPrintable(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
}

// The text without leading and trailing white space.
std::string_view trimSpace(std::string_view text);
std::string_view trimTrailingSpace(std::string_view text);

// Section name from a file name's extension: from its last '.' on, when that '.' comes after the first character
// of the base name (after the last '/'); otherwise fallback.
std::string extensionSectionName(const std::string& fileName, const char* fallback);

// The source reference of an "L" line: 'L', a hexadecimal address, optional white space, a file name up to ':',
// ':', a decimal line number. False when the line is malformed.
struct LineReference {
    unsigned long long address = 0;
    std::string fileName;
    unsigned lineNumber = 0;
};
bool parseLineReference(std::string_view line, LineReference& out);
