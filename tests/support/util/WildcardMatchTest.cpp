#include "support/util/WildcardMatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace hx {
namespace {

// The definition of the match, one step per character.
bool recursiveMatch(std::string_view p, std::string_view t) {
    if (p.empty()) {
        return t.empty();
    }
    if (p[0] == '*') {
        return recursiveMatch(p.substr(1), t) || (!t.empty() && recursiveMatch(p, t.substr(1)));
    }
    if (t.empty() || (p[0] != '?' && p[0] != t[0])) {
        return false;
    }
    return recursiveMatch(p.substr(1), t.substr(1));
}

// Every word of up to maxLength letters of the alphabet.
std::vector<std::string> wordsOver(std::string_view alphabet, size_t maxLength) {
    std::vector<std::string> words = {""};
    for (size_t begin = 0, length = 0; length < maxLength; ++length) {
        size_t end = words.size();
        for (size_t i = begin; i < end; ++i) {
            for (char c : alphabet) {
                words.push_back(words[i] + c);
            }
        }
        begin = end;
    }
    return words;
}

TEST(WildcardMatch, AgreesWithTheRecursiveDefinition) {
    std::vector<std::string> patterns = wordsOver("ab*?", 5);
    std::vector<std::string> texts = wordsOver("ab", 5);
    for (const std::string& pattern : patterns) {
        for (const std::string& text : texts) {
            ASSERT_EQ(wildcardMatch(pattern, text), recursiveMatch(pattern, text))
                << "'" << pattern << "' against '" << text << "'";
        }
    }
}

TEST(WildcardMatch, HostileTextsMatchInPolynomialTime) {
    std::string pattern;
    for (int i = 0; i < 40; ++i) {
        pattern += "*a";
    }
    pattern += "b";
    std::string text(20000, 'a');
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(wildcardMatch(pattern, text));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

}  // namespace
}  // namespace hx
