#include "host/DecimalCommaLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "os/Environment.h"

namespace dovtest {

DecimalCommaLocale::DecimalCommaLocale([[maybe_unused]] const std::filesystem::path& scratch) {
    const char* current = std::setlocale(LC_ALL, nullptr);
    previous_ = current != nullptr ? current : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German"}) {
        if (tryLocale(name)) {
            return;
        }
    }
#ifndef _WIN32
    const std::filesystem::path folder = scratch / "locales";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (error || std::system(command.c_str()) != 0) {
        return;
    }
    previousLocPath_ = os::getEnvironment("LOCPATH");
    changedLocPath_ = os::setEnvironment("LOCPATH", folder.string().c_str());
    if (changedLocPath_ && tryLocale("de_DE.UTF-8")) {
        return;
    }
    leave();
#endif
}

DecimalCommaLocale::~DecimalCommaLocale() {
    leave();
}

bool DecimalCommaLocale::tryLocale(const char* name) {
    if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
        active_ = true;
        return true;
    }
    std::setlocale(LC_ALL, previous_.c_str());
    return false;
}

void DecimalCommaLocale::leave() {
    if (active_) {
        std::setlocale(LC_ALL, previous_.c_str());
        active_ = false;
    }
    if (changedLocPath_) {
        if (previousLocPath_) {
            os::setEnvironment("LOCPATH", previousLocPath_->c_str());
        } else {
            os::unsetEnvironment("LOCPATH");
        }
        changedLocPath_ = false;
    }
}

}  // namespace dovtest
