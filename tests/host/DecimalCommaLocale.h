#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dovtest {

// The text of the skip when no such locale can be had.
inline constexpr const char* kNoDecimalCommaLocale = "no locale with a decimal comma can be made here";

// Puts this program's C locale (LC_ALL) under one whose decimal point is ",", for the tests that check that numbers
// are read and written alike in every locale, and puts the previous locale back when it goes. It takes a locale
// that the system has under a usual name (the C runtime's "German" on Windows); a POSIX system without one gets one
// made with localedef in a folder below scratch, which LOCPATH names while the locale is in use.
class DecimalCommaLocale {
public:
    explicit DecimalCommaLocale(const std::filesystem::path& scratch);
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // Whether the locale is in use: localeconv gives "," as its decimal point.
    bool active() const { return active_; }
    // Puts the previous locale back before the end of the scope.
    void leave();

private:
    bool tryLocale(const char* name);

    bool active_ = false;
    std::string previous_;
    bool changedLocPath_ = false;
    std::optional<std::string> previousLocPath_;
};

}  // namespace dovtest
