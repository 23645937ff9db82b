#include "plugins/builtin/cpi/CpiAttributes.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "support/util/IntegerScan.h"

namespace CPIPerClass {
namespace {

constexpr uint64_t kMaxUnsigned32 = std::numeric_limits<uint32_t>::max();

// "0", "-0", "+00", "0x0" and the like: the only texts whose value 0 is meant.
bool isWrittenZero(std::string_view text) {
    size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i >= text.size() || text[i] != '0') {
        return false;
    }
    for (size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] != '0' && !(j == i + 1 && text[j] == 'x')) {
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t parseUnsigned32(std::string_view text) {
    const hx::ScannedUnsigned scanned = hx::scanUnsignedBase0(text, false);
    const uint64_t magnitude = scanned.negative ? 0 - scanned.value : scanned.value;
    if (scanned.overflow || magnitude > kMaxUnsigned32) {
        return static_cast<uint32_t>(kMaxUnsigned32);
    }
    const auto value = static_cast<uint32_t>(magnitude);
    return scanned.negative ? static_cast<uint32_t>(0u - value) : value;
}

double parseCpiNumber(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') {
            return 0.0;
        }
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (error != std::errc() || !std::isfinite(value)) {
        return 0.0;
    }
    return value;
}

size_t AttributeText::skipBlanks(size_t position) const {
    while (position < text_.size() && isBlank(text_[position])) {
        ++position;
    }
    return position;
}

AttributeText::Count AttributeText::CountAttributes() const {
    enum class Expect { Name, Equals, Value };
    // A bare token takes at least one character and runs to the next blank or '='.
    const auto bareEnd = [this](size_t start) {
        size_t end = start + 1;
        while (end < text_.size() && !isBlank(text_[end]) && text_[end] != '=') {
            ++end;
        }
        return end;
    };
    Expect expect = Expect::Name;
    int count = 0;
    size_t i = 0;
    for (;;) {
        i = skipBlanks(i);
        if (i >= text_.size()) {
            return {count, nullptr};
        }
        const char c = text_[i];
        switch (expect) {
        case Expect::Name:
            if (c == '=') {
                return {-1, "Syntax Error: '=' missing Left Hand Side"};
            }
            if (c == '"') {
                const size_t close = text_.find('"', i + 1);
                if (close == std::string_view::npos) {
                    return {-1, "Contains un-matched '\"'"};
                }
                i = close + 1;
            } else {
                i = bareEnd(i);
            }
            ++count;
            expect = Expect::Equals;
            break;
        case Expect::Equals:
            if (c != '=') {
                return {-1, "Syntax Error: Unexpected token"};
            }
            ++i;
            expect = Expect::Value;
            break;
        case Expect::Value: {
            if (c == '"') {
                const size_t close = text_.find('"', i + 1);
                if (close == std::string_view::npos) {
                    return {-1, "Contians un-matched '\"'"};
                }
                i = close + 1;
            } else {
                i = bareEnd(i);
            }
            bool continued = text_[i - 1] == ',';
            if (!continued) {
                const size_t next = skipBlanks(i);
                if (next < text_.size() && text_[next] == ',') {
                    continued = true;
                    i = next + 1;
                }
            }
            expect = continued ? Expect::Value : Expect::Name;
            break;
        }
        }
    }
}

std::optional<size_t> AttributeText::FindAttribute(std::string_view name, size_t start) const {
    size_t from = start;
    for (;;) {
        const size_t occurrence = text_.find(name, from);
        if (occurrence == std::string_view::npos) {
            return std::nullopt;
        }
        const size_t equals = text_.find('=', occurrence);
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const bool atBoundary = occurrence == 0 || isBlank(text_[occurrence - 1]);
        if (atBoundary && skipBlanks(occurrence + name.size()) == equals) {
            return equals;
        }
        from = occurrence + 1;
    }
}

std::optional<size_t> AttributeText::GetValueEnd(size_t position) const {
    if (text_[position] == '"') {
        const size_t close = text_.find('"', position + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        return close + 1;
    }
    size_t end = position + 1;
    while (end < text_.size() && !isBlank(text_[end]) && text_[end] != '=') {
        ++end;
    }
    return end;
}

std::optional<std::pair<size_t, size_t>> AttributeText::valueSpan(std::string_view name, size_t start) const {
    const std::optional<size_t> equals = FindAttribute(name, start);
    if (!equals) {
        return std::nullopt;
    }
    const size_t begin = skipBlanks(*equals + 1);
    if (begin >= text_.size()) {
        return std::nullopt;
    }
    const std::optional<size_t> end = GetValueEnd(begin);
    if (!end) {
        return std::nullopt;
    }
    return std::pair{begin, *end};
}

std::optional<std::string> AttributeText::GetStringAttribute(std::string_view name) const {
    const auto span = valueSpan(name, 0);
    if (!span) {
        return std::nullopt;
    }
    return std::string(text_.substr(span->first, span->second - span->first));
}

std::optional<double> AttributeText::GetNumberAttribute(std::string_view name) const {
    const auto span = valueSpan(name, 0);
    if (!span) {
        return std::nullopt;
    }
    return parseCpiNumber(text_.substr(span->first, span->second - span->first));
}

std::optional<AttributeText::Unsigned> AttributeText::GetUnsignedAttribute(std::string_view name, size_t start) const {
    const auto span = valueSpan(name, start);
    if (!span) {
        return std::nullopt;
    }
    const std::string_view value = text_.substr(span->first, span->second - span->first);
    const uint32_t number = parseUnsigned32(value);
    if (number == 0 && !isWrittenZero(value)) {
        return std::nullopt;
    }
    return Unsigned{number, span->second};
}

AttributeText::List AttributeText::GetStringListAttribute(std::string_view name) const {
    const std::optional<size_t> equals = FindAttribute(name, 1);
    if (!equals) {
        return {};
    }
    size_t i = skipBlanks(*equals + 1);
    if (i >= text_.size()) {
        return {};
    }
    enum class State { ExpectItem, Bare, Quoted, AfterItem };
    State state = State::ExpectItem;
    std::vector<std::string> items;
    std::string item;
    for (; i < text_.size(); ++i) {
        const char c = text_[i];
        switch (state) {
        case State::ExpectItem:
            if (!isBlank(c)) {
                item.assign(1, c);
                state = c == '"' ? State::Quoted : State::Bare;
            }
            break;
        case State::Bare:
            if (isBlank(c) || c == ',') {
                items.push_back(std::move(item));
                item.clear();
                state = isBlank(c) ? State::AfterItem : State::ExpectItem;
            } else {
                item += c;
            }
            break;
        case State::Quoted:
            item += c;
            if (c == '"') {
                items.push_back(std::move(item));
                item.clear();
                state = State::AfterItem;
            }
            break;
        case State::AfterItem:
            if (c == ',') {
                state = State::ExpectItem;
            } else if (!isBlank(c)) {
                return {std::move(items), false};
            }
            break;
        }
    }
    switch (state) {
    case State::Bare:
        items.push_back(std::move(item));
        return {std::move(items), false};
    case State::AfterItem:
        return {std::move(items), false};
    case State::ExpectItem:
    case State::Quoted:
        break;
    }
    return {std::nullopt, true};
}

}  // namespace CPIPerClass
