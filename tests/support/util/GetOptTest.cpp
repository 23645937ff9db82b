#include "support/util/GetOpt.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An argument vector that owns its words, as main() would see them.
class Args {
public:
    Args(std::initializer_list<const char*> words) : words_(words.begin(), words.end()) {
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return pointers_.data(); }
    std::vector<std::string> now() const { return {pointers_.begin(), pointers_.end() - 1}; }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

const JqGetOpt_option kTable[] = {
    {"foo", 0, nullptr, 'f', "Foo"}, {"foobar", 1, nullptr, 300, "Foobar\1FILE"}, {"out", 1, nullptr, 'o', "Output"},
    {"x", 0, nullptr, 'x', nullptr}, {"level", 2, nullptr, 'l', "@Expert level"}, {nullptr, 0, nullptr, 0, nullptr},
};

struct Result {
    int value;
    std::string argument;
    int index;
    int row;
};

// Every option up to -1, then the final optind.
std::vector<Result> parseAll(Args& args, int& finalIndex, const char* shortOptions = nullptr) {
    std::vector<Result> results;
    for (;;) {
        int row = -1;
        int value = JqGetOpt_getopt_long(args.argc(), args.argv(), shortOptions, kTable, &row);
        if (value == -1) {
            EXPECT_EQ(JqGetOpt_optarg, nullptr);
            finalIndex = JqGetOpt_optind;
            return results;
        }
        EXPECT_NE(JqGetOpt_optarg, nullptr);
        results.push_back({value, JqGetOpt_optarg, JqGetOpt_optind, row});
        if (value == '?' || results.size() > 20) {
            return results;
        }
    }
}

TEST(GetOpt, PermutesNonOptionsStablyToTheEnd) {
    Args args{"dir/prog", "a", "-x", "b", "--out", "file", "c", "-", "--", "-x", "--foo"};
    int end = 0;
    auto results = parseAll(args, end);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].value, 'x');
    EXPECT_EQ(results[0].index, 2);
    EXPECT_EQ(results[0].argument, "");
    EXPECT_EQ(results[1].value, 'o');
    EXPECT_EQ(results[1].argument, "file");
    EXPECT_EQ(results[1].index, 4);
    EXPECT_EQ(results[1].row, 2);
    // Non-options a, b, c, -x, --foo (after "--") take the last five slots; nothing is lost.
    EXPECT_EQ(end, 6);
    EXPECT_EQ(args.now(),
              (std::vector<std::string>{"dir/prog", "-x", "--out", "file", "-", "--", "a", "b", "c", "-x", "--foo"}));

    Args simple{"prog", "a", "-x", "b"};
    results = parseAll(simple, end);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].index, 2);
    EXPECT_EQ(end, 2);
    EXPECT_EQ(simple.now(), (std::vector<std::string>{"prog", "-x", "a", "b"}));

    Args stop{"prog", "--", "-x"};
    EXPECT_TRUE(parseAll(stop, end).empty());
    EXPECT_EQ(end, 2);
}

TEST(GetOpt, ArgumentsOfShortAndLongOptions) {
    const struct {
        std::initializer_list<const char*> words;
        int value;
        const char* argument;
    } cases[] = {
        {{"p", "-ofile"}, 'o', "file"},   {{"p", "-o", "file"}, 'o', "file"}, {{"p", "-xofile"}, 'x', ""},
        {{"p", "--out=a=b"}, 'o', "a=b"}, {{"p", "--out="}, 'o', ""},         {{"p", "--ou", "w"}, 'o', "w"},
        {{"p", "--foo"}, 'f', ""},        {{"p", "--level", "3"}, 'l', "3"},  {{"p", "--foob=2"}, 300, "2"},
    };
    for (const auto& c : cases) {
        Args args(c.words);
        int end = 0;
        auto results = parseAll(args, end);
        ASSERT_FALSE(results.empty()) << *(c.words.begin() + 1);
        EXPECT_EQ(results[0].value, c.value) << *(c.words.begin() + 1);
        EXPECT_EQ(results[0].argument, c.argument) << *(c.words.begin() + 1);
    }
    Args both{"p", "-xofile"};
    int end = 0;
    auto results = parseAll(both, end);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].argument, "file");
}

TEST(GetOpt, ErrorsPrintTheirMessageAndParseAgainNextTime) {
    const struct {
        std::initializer_list<const char*> words;
        const char* message;
    } cases[] = {
        {{"/bin/prog", "-q"}, "prog: invalid option -- q\n"},
        {{"prog", "-:"}, "prog: invalid option -- :\n"},
        {{"prog", "-o"}, "prog: option requires an argument -- o\n"},
        {{"prog", "--fo"}, "prog: option `--fo' is ambiguous\n"},
        {{"prog", "--foo=1"}, "prog: option `--foo=1' is ambiguous\n"},
        {{"prog", "--nope"}, "prog: unrecognized option `--nope'\n"},
        {{"prog", "--out"}, "prog: option `--out' requires an argument\n"},
        {{"prog", "--x=1"}, "prog: option `--x=1' doesn't allow an argument\n"},
    };
    for (const auto& c : cases) {
        Args args(c.words);
        testing::internal::CaptureStderr();
        EXPECT_EQ(JqGetOpt_getopt_long(args.argc(), args.argv(), nullptr, kTable, nullptr), '?');
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // The error left the parsed flag clear: the same vector is parsed, and fails, again.
        testing::internal::CaptureStderr();
        EXPECT_EQ(JqGetOpt_getopt_long(args.argc(), args.argv(), nullptr, kTable, nullptr), '?');
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    Args none{"p", "-x"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(JqGetOpt_getopt_long(none.argc(), none.argv(), "", nullptr, nullptr), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "p: invalid option -- x\n");
}

TEST(GetOpt, AVectorCanBeParsedAgainAfterTheEnd) {
    Args args{"p", "-o", "v", "w"};
    int end = 0;
    EXPECT_EQ(parseAll(args, end).size(), 1u);
    auto again = parseAll(args, end);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].argument, "v");
    EXPECT_EQ(end, 3);
}

std::string helpOf(const JqGetOpt_option* table, bool expert, const char* context) {
    testing::internal::CaptureStdout();
    printOptionHelp("Usage: prog", table, "End", expert, context);
    return testing::internal::GetCapturedStdout();
}

TEST(OptionHelp, AlignsColumnsAndHidesRows) {
    const JqGetOpt_option table[] = {
        {"help", 0, nullptr, 'h', "Show help"}, {"file", 1, nullptr, 300, "Read from\nsomewhere\n@unindented\1PATH"},
        {"level", 1, nullptr, 'l', "@Expert"},  {"evs", 0, nullptr, 301, "%evs%Event help"},
        {"silent", 0, nullptr, 's', nullptr},   {nullptr, 0, nullptr, 0, nullptr},
    };
    // Width: "--level ARG" is 2 + 5 + 4 = 11; continuation lines are indented by 11 + 6.
    EXPECT_EQ(helpOf(table, false, nullptr), "Usage: prog\n"
                                             "-h, --help       Show help\n"
                                             "    --file PATH  Read from\n"
                                             "                 somewhere\n"
                                             "unindented\n"
                                             "End\n\n");
    EXPECT_EQ(helpOf(table, true, "evs"), "Usage: prog\n"
                                          "-h, --help       Show help\n"
                                          "    --file PATH  Read from\n"
                                          "                 somewhere\n"
                                          "unindented\n"
                                          "-l, --level ARG  Expert\n"
                                          "    --evs        Event help\n"
                                          "-s, --silent     (no help)\n"
                                          "End\n\n");
    const JqGetOpt_option empty[] = {{nullptr, 0, nullptr, 0, nullptr}};
    EXPECT_EQ(helpOf(empty, false, nullptr), "Usage: prog\nEnd\n\n");
}

TEST(OptionHelp, FilterOptionHelp) {
    EXPECT_EQ(filterOptionHelp("@%evs%Text", "evs"), "Text");
    EXPECT_EQ(filterOptionHelp("%evs%Text", nullptr), "");
    EXPECT_EQ(filterOptionHelp("%evs%Text", "ev"), "");
    EXPECT_EQ(filterOptionHelp("%evs%Text", "evsx"), "");
    EXPECT_EQ(filterOptionHelp("%no close", "x"), "%no close");
    EXPECT_EQ(filterOptionHelp("@Plain", nullptr), "Plain");
}

TEST(OptionHelp, AppendOptionCopiesRowsByName) {
    const JqGetOpt_option extra[] = {{"allow-debug-plugin", 0, nullptr, 400, "x"}, {nullptr, 0, nullptr, 0, nullptr}};
    std::vector<JqGetOpt_option> options;
    appendOption(options, "out", false, kTable, extra);
    appendOption(options, "allow-debug-plugin", true, kTable, extra);
    EXPECT_THROW(appendOption(options, "allow-debug-plugin", false, kTable, extra), std::logic_error);
    EXPECT_THROW(appendOption(options, "nothing", true, kTable, extra), std::logic_error);
    appendOptionTerminator(options);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].val, 'o');
    EXPECT_EQ(options[1].val, 400);
    EXPECT_EQ(options[2].name, nullptr);
    EXPECT_EQ(options[2].val, 0);
}

}  // namespace
