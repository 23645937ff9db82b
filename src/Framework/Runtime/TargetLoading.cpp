#include "Framework/Runtime/TargetLoading.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "interfaces/host/MessageIds.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "support/util/StringUtils.h"
#include "support/util/VEPUParameterValue.h"

namespace dov::runtime {
namespace {

constexpr uint32_t kBypassResponseSize = 1024;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

std::string hexAddress(uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%08" PRIX64, address);
    return text;
}

// Whether the number that hx::parseInteger reads from the first end bytes of text fits 64 bits before its sign is
// applied: the parser wraps without notice, and an address must not be loaded at its low bits.
bool fitsUnsigned64(const std::string& text, size_t end) {
    size_t pos = 0;
    while (pos < end && std::isspace(static_cast<unsigned char>(text[pos])) != 0) {
        ++pos;
    }
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
    }
    unsigned base = 10;
    if (pos + 1 < end && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    } else if (pos + 1 < end && text[pos] == '0' && (text[pos + 1] == 'b' || text[pos + 1] == 'B')) {
        base = 2;
        pos += 2;
    } else if (pos < end && text[pos] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    for (; pos < end; ++pos) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        unsigned digit = 0;
        if (std::isdigit(c) != 0) {
            digit = c - '0';
        } else if (std::isxdigit(c) != 0) {
            digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        } else {
            break;
        }
        if (digit >= base) {
            break;
        }
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) {
            return false;
        }
        value = value * base + digit;
    }
    if (pos < end) {
        // A size suffix: k, m, g, t or p shift by 10 to 50 bits.
        static constexpr char kSuffixes[] = "kmgtp";
        const char* suffix = std::strchr(kSuffixes, std::tolower(static_cast<unsigned char>(text[pos])));
        const unsigned shift = suffix == nullptr ? 0 : 10 * static_cast<unsigned>(suffix - kSuffixes + 1);
        if (shift != 0 && value > (std::numeric_limits<uint64_t>::max() >> shift)) {
            return false;
        }
    }
    return true;
}

// A number as the loads read it (C's prefixes and the size suffixes), when the text is one in full and fits 64 bits.
std::optional<uint64_t> wholeNumber(const std::string& text) {
    size_t end = 0;
    uint64_t value = hx::parseInteger(text, &end, 0);
    if (text.empty() || end != text.size() || !fitsUnsigned64(text, end)) {
        return std::nullopt;
    }
    return value;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<DataLocation> resolveDataLocation(nubix::VEPU& target, uint32_t spaceCount, const std::string& file,
                                                const std::string& location, const std::string& qualifiedInstance,
                                                const LoadHooks& hooks) {
    size_t colon = location.find(':');
    std::string addressText = colon == std::string::npos ? location : location.substr(colon + 1);
    std::optional<uint64_t> address = wholeNumber(addressText);
    if (!address) {
        hooks.warn(DOV_ID_LOAD_DATA, quoted(file) + ": invalid address: " + quoted(location));
        return std::nullopt;
    }
    if (colon == std::string::npos) {
        return DataLocation{0, *address};
    }
    std::vector<nubix::VEPUMemSpaceInfo_t> spaces(spaceCount);
    uint32_t count = 0;
    if (target.VEPUMemGetSpaces(0, spaceCount, &count, spaces.data()) != nubix::VEPU_STATUS_OK) {
        hooks.warn(DOV_ID_LOAD_DATA,
                   quoted(file) + ": instance " + quoted(qualifiedInstance) + " has no memory spaces");
        return std::nullopt;
    }
    if (count != spaceCount) {
        hooks.warn(DOV_ID_LOAD_DATA, quoted(file) + ": instance " + quoted(qualifiedInstance) + " reported " +
                                         std::to_string(count) + " memory spaces while " + std::to_string(spaceCount) +
                                         " was expected");
        return std::nullopt;
    }
    std::string spaceText = location.substr(0, colon);
    std::optional<uint64_t> spaceNumber = spaceText.empty() ? std::optional<uint64_t>(0) : wholeNumber(spaceText);
    for (const nubix::VEPUMemSpaceInfo_t& space : spaces) {
        // A space number beyond 32 bits names no space, rather than the one its low bits would.
        if (spaceText == space.memSpaceName || (spaceNumber && *spaceNumber == space.memSpaceId)) {
            return DataLocation{space.memSpaceId, *address};
        }
    }
    hooks.warn(DOV_ID_LOAD_DATA, quoted(file) + ": instance " + quoted(qualifiedInstance) +
                                     ": memory space not found: " + quoted(spaceText));
    return std::nullopt;
}

bool loadDataIntoTarget(nubix::VEPU& target, const std::string& file, const std::string& location,
                        const std::string& qualifiedInstance, const LoadHooks& hooks) {
    nubix::VEPUTargetFeatures_t features;
    if (target.VEPUXfaceGetFeatures(&features) != nubix::VEPU_STATUS_OK) {
        hooks.warn(DOV_ID_LOAD_DATA, quoted(file) + ": instance not found: " + quoted(qualifiedInstance));
        return false;
    }
    if (features.nrMemSpaces == 0) {
        hooks.warn(DOV_ID_LOAD_DATA, quoted(file) + ": instance " + quoted(qualifiedInstance) + " has no memory");
        return false;
    }
    std::optional<DataLocation> resolved =
        resolveDataLocation(target, features.nrMemSpaces, file, location, qualifiedInstance, hooks);
    if (!resolved) {
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.c_str(), "rb"));
    if (!stream) {
        hooks.warn(DOV_ID_LOAD_DATA, quoted(file) + ": cannot open file");
        return false;
    }
    auto writeFailed = [&](const std::string& address) {
        hooks.warn(DOV_ID_LOAD_DATA, quoted(file) + ": instance " + quoted(qualifiedInstance) +
                                         ": error writing to memory at address " + address);
    };
    uint8_t buffer[kDataChunkSize];
    uint64_t address = resolved->address;
    bool pastTop = false;  // the last chunk ended at the top of the address space
    while (!hooks.stopRequested()) {
        size_t count = std::fread(buffer, 1, sizeof(buffer), stream.get());
        if (count == 0) {
            if (std::ferror(stream.get())) {
                hooks.warn(DOV_ID_LOAD_DATA, quoted(file) + ": cannot read file");
            }
            break;
        }
        // A copy never wraps around to address 0.
        const uint64_t room = std::numeric_limits<uint64_t>::max() - address;
        if (pastTop) {
            writeFailed("0x10000000000000000");
            break;
        }
        if (count - 1 > room) {
            writeFailed(hexAddress(address));
            break;
        }
        nubix::VEPUAddress_t start;
        start.location.spaceId = resolved->spaceId;
        start.location.address = address;
        uint32_t written = 0;
        auto units = static_cast<uint32_t>(count);
        if (target.VEPUMemWrite(start, units, 1, buffer, &written, 0) != nubix::VEPU_STATUS_OK || written < units) {
            writeFailed(hexAddress(address));
            break;
        }
        hooks.idle();
        if (count < sizeof(buffer)) {
            if (std::ferror(stream.get())) {
                hooks.warn(DOV_ID_LOAD_DATA, quoted(file) + ": cannot read file");
            }
            break;
        }
        pastTop = count - 1 == room;
        address += count;
    }
    return true;
}

void loadApplicationIntoTargets(const std::vector<LoadTarget>& targets, const std::string& file,
                                const std::string& qualifiedPattern, const LoadHooks& hooks) {
    nubix::VEPUReg_t pc;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (hooks.stopRequested()) {
            return;
        }
        const LoadTarget& target = targets[i];
        if (target.vepu == nullptr) {
            hooks.warn(DOV_ID_INSTANCE_NOT_FOUND, quoted(qualifiedPattern) + " (application: " + quoted(file) + ")");
            return;
        }
        const std::string where = quoted(file) + " (instance " + quoted(target.qualifiedName) + ")";
        if (i == 0) {
            const std::string command = "LoadApp:" + file;
            char response[kBypassResponseSize] = {};
            auto length = static_cast<uint32_t>(command.size() + 1);
            if (target.vepu->VEPUXfaceBypass(length, command.c_str(), sizeof(response), response) !=
                nubix::VEPU_STATUS_OK) {
                std::string error;
                if (hx::getVEPUErrorText(*target.vepu, error) != nubix::VEPU_STATUS_OK || error.empty()) {
                    error = "Unknown Error";
                }
                hooks.warn(DOV_ID_LOAD_APPLICATION, where + ":\n" + error);
                return;
            }
            hooks.trace("loadApplication(): '" + command + "' on " + quoted(target.qualifiedName) + " done");
            if (targets.size() == 1) {
                return;
            }
            nubix::VEPUTargetFeatures_t features;
            if (target.vepu->VEPUXfaceGetFeatures(&features) != nubix::VEPU_STATUS_OK) {
                hooks.warn(DOV_ID_LOAD_APPLICATION, where + ": cannot retrieve PC register");
                return;
            }
            pc.regNumber = features.nPCRegNum;
            uint32_t read = 0;
            if (target.vepu->VEPURegRead(1, &pc, &read, 0) != nubix::VEPU_STATUS_OK || read != 1) {
                hooks.warn(DOV_ID_LOAD_APPLICATION, where + ": cannot read PC");
                return;
            }
        } else {
            nubix::VEPUReg_t value = pc;
            uint32_t written = 0;
            if (target.vepu->VEPURegWrite(1, &value, &written, 0) != nubix::VEPU_STATUS_OK || written != 1) {
                hooks.warn(DOV_ID_LOAD_APPLICATION, where + ": cannot write PC");
                return;
            }
            uint64_t address = 0;
            for (int byte = 7; byte >= 0; --byte) {
                address = (address << 8) | pc.bytes[byte];
            }
            hooks.trace("loadApplication(): PC set to " + hexAddress(address) + " on " + quoted(target.qualifiedName));
        }
        hooks.idle();
    }
}

}  // namespace dov::runtime
