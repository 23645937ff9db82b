#include "Framework/Runtime/ProcessExit.h"

#include <cstdio>
#include <cstdlib>

namespace dov::runtime {

void exitWithMessage(std::string_view text, int code) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    std::exit(code);  // NOLINT(concurrency-mt-unsafe): the process ends here
}

}  // namespace dov::runtime
