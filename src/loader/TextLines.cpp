#include "loader/TextLines.h"

#include "loader/FileInterface.h"
#include "loader/ObjectLoaderError.h"

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

LineReader::LineReader(FileInterface& file, const char* failureText) : file_(file), failureText_(failureText) {}

bool LineReader::fill() {
    if (atEnd_) {
        return false;
    }
    block_.resize(kBlockSize);
    std::size_t got = file_.read(block_.data(), block_.size());
    if (got < block_.size()) {
        if (file_.eof() == 0) {
            throwFileError(failureText_);
        }
        atEnd_ = true;
    }
    begin_ = 0;
    end_ = got;
    return got > 0;
}

bool LineReader::next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (begin_ == end_ && !fill()) {
            return any;
        }
        any = true;
        std::string_view rest(block_.data() + begin_, end_ - begin_);
        std::size_t newline = rest.find('\n');
        if (newline != std::string_view::npos) {
            line.append(rest.substr(0, newline));
            begin_ += newline + 1;
            return true;
        }
        line.append(rest);
        begin_ = end_;
    }
}

std::string_view trimTrailingSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trimSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    return trimTrailingSpace(text);
}

std::string extensionSectionName(const std::string& fileName, const char* fallback) {
    std::size_t slash = fileName.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && dot > base) {
        return fileName.substr(dot);
    }
    return fallback;
}

bool parseLineReference(std::string_view line, LineReference& out) {
    std::size_t i = 1;
    unsigned long long address = 0;
    while (i < line.size() && isHexDigit(line[i])) {
        address = (address << 4) | static_cast<unsigned>(hexDigitValue(line[i]));
        ++i;
    }
    while (i < line.size() && isSpace(line[i])) {
        ++i;
    }
    std::size_t colon = line.find(':', i);
    if (colon == std::string_view::npos || colon + 1 >= line.size() || !isDecDigit(line[colon + 1])) {
        return false;
    }
    unsigned long number = 0;
    for (std::size_t j = colon + 1; j < line.size() && isDecDigit(line[j]); ++j) {
        number = number * 10 + static_cast<unsigned>(line[j] - '0');
        if (number > 0xFFFFFFFFul) {
            number = 0xFFFFFFFFul;
        }
    }
    out.address = address;
    out.fileName.assign(line.substr(i, colon - i));
    out.lineNumber = static_cast<unsigned>(number);
    return true;
}
