#include "support/util/GetOpt.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/util/StringUtils.h"

const char* JqGetOpt_optarg = nullptr;
int JqGetOpt_optind = 1;

namespace {

constexpr int kErrorResult = '?';
constexpr char kArgumentSeparator = '\1';

struct FoundOption {
    int value;
    std::string argument;
    int wordIndex;
    int row;
};

// What one parse of a vector found, kept between calls.
struct ParserState {
    char** vector = nullptr;
    bool parsed = false;
    size_t next = 0;
    std::vector<FoundOption> options;
    std::vector<int> nonOptionWords;  // indexes into the vector, in order
};

ParserState& state() {
    static ParserState parser;
    return parser;
}

bool isShortOptionValue(int32_t value) {
    return value >= 33 && value <= 126;
}

std::string shortOptionsOf(const JqGetOpt_option* table) {
    std::string result;
    for (const JqGetOpt_option* row = table; row != nullptr && row->name != nullptr; ++row) {
        if (isShortOptionValue(row->val)) {
            result += static_cast<char>(row->val);
            if (row->has_arg != 0) {
                result += ':';
            }
        }
    }
    return result;
}

class Parser {
public:
    Parser(int argc, char** argv, const std::string& shortOptions, const JqGetOpt_option* table, ParserState& state)
        : argc_(argc), argv_(argv), shortOptions_(shortOptions), table_(table), state_(state) {
        if (argc <= 0) {
            program_ = "JqGetOpt_getopt_long()";
        } else {
            const char* slash = std::strrchr(argv[0], '/');
            program_ = slash != nullptr ? slash + 1 : argv[0];
        }
    }

    // false after an error, which has been printed.
    bool run() {
        bool optionsAllowed = true;
        for (int i = 1; i < argc_; ++i) {
            const char* word = argv_[i];
            if (!optionsAllowed || word[0] != '-') {
                state_.nonOptionWords.push_back(i);
            } else if (std::strcmp(word, "--") == 0) {
                optionsAllowed = false;
            } else if (word[1] == '\0') {
                // A lone "-" is dropped.
            } else if (word[1] == '-') {
                if (!longOption(i)) {
                    return false;
                }
            } else if (!shortOptions(i)) {
                return false;
            }
        }
        return true;
    }

private:
    bool shortOptions(int& i) {
        int wordIndex = i;
        const char* word = argv_[i];
        for (const char* c = word + 1; *c != '\0'; ++c) {
            size_t at = *c == ':' ? std::string::npos : shortOptions_.find(*c);
            if (at == std::string::npos) {
                std::fprintf(stderr, "%s: invalid option -- %c\n", program_, *c);
                return false;
            }
            if (at + 1 < shortOptions_.size() && shortOptions_[at + 1] == ':') {
                std::string argument;
                if (c[1] != '\0') {
                    argument = c + 1;
                } else if (i + 1 < argc_) {
                    argument = argv_[++i];
                } else {
                    std::fprintf(stderr, "%s: option requires an argument -- %c\n", program_, *c);
                    return false;
                }
                state_.options.push_back({static_cast<unsigned char>(*c), std::move(argument), wordIndex, 0});
                return true;
            }
            state_.options.push_back({static_cast<unsigned char>(*c), std::string(), wordIndex, 0});
        }
        return true;
    }

    bool longOption(int& i) {
        int wordIndex = i;
        const char* word = argv_[i];
        std::string body = word + 2;
        int row = -1;
        for (int r = 0; table_ != nullptr && table_[r].name != nullptr; ++r) {
            if (body == table_[r].name) {
                row = r;
                break;
            }
        }
        size_t equals = body.find('=');
        if (row < 0) {
            std::string prefix = body.substr(0, equals);
            for (int r = 0; table_ != nullptr && table_[r].name != nullptr; ++r) {
                if (hx::startsWith(table_[r].name, prefix)) {
                    if (row >= 0) {
                        std::fprintf(stderr, "%s: option `%s' is ambiguous\n", program_, word);
                        return false;
                    }
                    row = r;
                }
            }
            if (row < 0) {
                std::fprintf(stderr, "%s: unrecognized option `%s'\n", program_, word);
                return false;
            }
        }
        std::string argument;
        if (table_[row].has_arg != 0) {
            if (equals != std::string::npos) {
                argument = body.substr(equals + 1);
            } else if (i + 1 < argc_) {
                argument = argv_[++i];
            } else {
                std::fprintf(stderr, "%s: option `%s' requires an argument\n", program_, word);
                return false;
            }
        } else if (equals != std::string::npos) {
            std::fprintf(stderr, "%s: option `%s' doesn't allow an argument\n", program_, word);
            return false;
        }
        state_.options.push_back({table_[row].val, std::move(argument), wordIndex, row});
        return true;
    }

    int argc_;
    char** argv_;
    const std::string& shortOptions_;
    const JqGetOpt_option* table_;
    ParserState& state_;
    const char* program_;
};

// Options and their arguments first, in order, then the non-option words, in order.
void permute(int argc, char** argv, const std::vector<int>& nonOptionWords) {
    std::vector<char*> front;
    std::vector<char*> back;
    size_t next = 0;
    for (int i = 1; i < argc; ++i) {
        if (next < nonOptionWords.size() && nonOptionWords[next] == i) {
            back.push_back(argv[i]);
            ++next;
        } else {
            front.push_back(argv[i]);
        }
    }
    int slot = 1;
    for (char* word : front) {
        argv[slot++] = word;
    }
    for (char* word : back) {
        argv[slot++] = word;
    }
}

}  // namespace

int JqGetOpt_getopt_long(int argc, char** argv, const char* shortOptions, const JqGetOpt_option* table,
                         int* longIndex) {
    ParserState& parser = state();
    if (argv != parser.vector || !parser.parsed) {
        parser.options.clear();
        parser.nonOptionWords.clear();
        parser.next = 0;
        parser.vector = argv;
        std::string shortSet = shortOptions != nullptr ? std::string(shortOptions) : shortOptionsOf(table);
        if (!Parser(argc, argv, shortSet, table, parser).run()) {
            // The next call parses again.
            parser.options.clear();
            parser.nonOptionWords.clear();
            return kErrorResult;
        }
        parser.parsed = true;
    }
    if (parser.next < parser.options.size()) {
        const FoundOption& option = parser.options[parser.next++];
        JqGetOpt_optarg = option.argument.c_str();
        JqGetOpt_optind = option.wordIndex;
        if (longIndex != nullptr) {
            *longIndex = option.row;
        }
        return option.value;
    }
    auto k = static_cast<int>(parser.nonOptionWords.size());
    permute(argc, argv, parser.nonOptionWords);
    JqGetOpt_optarg = nullptr;
    JqGetOpt_optind = argc - k;
    parser.parsed = false;
    return -1;
}

std::string filterOptionHelp(const std::string& help, const char* context) {
    std::string text = help;
    if (!text.empty() && text[0] == '@') {
        text.erase(0, 1);
    }
    if (text.size() >= 2 && text[0] == '%') {
        size_t close = text.find('%', 1);
        if (close != std::string::npos) {
            if (context != nullptr && text.compare(1, close - 1, context) == 0 && std::strlen(context) == close - 1) {
                return text.substr(close + 1);
            }
            return std::string();
        }
    }
    return text;
}

void printOptionHelp(const char* header, const JqGetOpt_option* table, const char* footer, bool expert,
                     const char* context) {
    if (header != nullptr) {
        std::printf("%s\n", header);
    }
    if (table == nullptr || table->name == nullptr) {
        if (footer != nullptr) {
            std::printf("%s\n", footer);
        }
        std::printf("\n");
        return;
    }
    size_t width = 0;
    for (const JqGetOpt_option* row = table; row->name != nullptr; ++row) {
        if (row->help == nullptr) {
            continue;
        }
        size_t rowWidth = 2 + std::strlen(row->name);
        if (row->has_arg != 0) {
            const char* separator = std::strchr(row->help, kArgumentSeparator);
            rowWidth += separator != nullptr ? std::strlen(separator) : 4;
        }
        width = std::max(width, rowWidth);
    }
    const std::string continuation = "\n" + std::string(width + 6, ' ');
    for (const JqGetOpt_option* row = table; row->name != nullptr; ++row) {
        if (!expert && (row->help == nullptr || row->help[0] == '@')) {
            continue;
        }
        std::string help = row->help != nullptr ? filterOptionHelp(row->help, context) : std::string("(no help)");
        if (help.empty()) {
            continue;
        }
        std::string argumentName = " ARG";
        size_t separator = help.find(kArgumentSeparator);
        if (separator != std::string::npos) {
            argumentName = " " + help.substr(separator + 1);
            help.erase(separator);
        }
        std::string shortPart = "    ";
        if (row->val < 127 && row->val >= 0 && std::isalnum(row->val)) {
            shortPart = std::string("-") + static_cast<char>(row->val) + ", ";
        }
        std::string longPart = std::string("--") + row->name;
        if (row->has_arg != 0) {
            longPart += argumentName;
        }
        if (longPart.size() < width) {
            longPart.append(width - longPart.size(), ' ');
        }
        hx::replaceAll(help, "\n", continuation);
        hx::replaceAll(help, continuation + "@", "\n");
        std::printf("%s%s  %s\n", shortPart.c_str(), longPart.c_str(), help.c_str());
    }
    if (footer != nullptr) {
        std::printf("%s\n", footer);
    }
    std::printf("\n");
}

namespace {

const JqGetOpt_option* findRow(const JqGetOpt_option* table, const char* name) {
    for (const JqGetOpt_option* row = table; row != nullptr && row->name != nullptr; ++row) {
        if (std::strcmp(row->name, name) == 0) {
            return row;
        }
    }
    return nullptr;
}

}  // namespace

void appendOption(std::vector<JqGetOpt_option>& options, const char* name, bool includeExtra,
                  const JqGetOpt_option* mainTable, const JqGetOpt_option* extraTable) {
    const JqGetOpt_option* row = findRow(mainTable, name);
    if (row == nullptr && includeExtra) {
        row = findRow(extraTable, name);
    }
    if (row == nullptr) {
        throw std::logic_error(std::string("no option table has the option ") + name);
    }
    options.push_back(*row);
}

void appendOptionTerminator(std::vector<JqGetOpt_option>& options) {
    options.push_back(JqGetOpt_option{});
}
