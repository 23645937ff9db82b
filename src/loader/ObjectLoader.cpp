#include "loader/ObjectLoader.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "loader/CoffLoader.h"
#include "loader/ElfLoader.h"
#include "loader/FileInterface.h"
#include "loader/InFileLoader.h"
#include "loader/IntelHexLoader.h"
#include "loader/LoaderParameterValue.h"
#include "loader/ObjectLoaderError.h"
#include "loader/ObjectLoaderFormatSpecificLoader.h"
#include "loader/SRecLoader.h"
#include "loader/VerilogHexLoader.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "os/ErrorText.h"
#include "support/util/Environment.h"
#include "support/util/GlobStyleMatch.h"

namespace {

constexpr std::uint32_t kVerboseGeneral = 0x1;
constexpr std::uint32_t kVerboseSymbols = 0x2;
constexpr std::uint32_t kVerboseSourceReferences = 0x4;
constexpr std::uint32_t kVerboseStartAddress = 0x8;
constexpr std::uint32_t kVerboseRawData = 0x10;
constexpr std::uint32_t kVerbosePackets = 0x20;
constexpr std::uint32_t kVerboseRawDump = 0x40;
constexpr std::uint32_t kVerboseFormatLoaders = 0x80;
constexpr std::uint32_t kVerboseObjectInfo = 0x100;
constexpr std::uint32_t kVerboseUnmappedSections = 0x10000;

constexpr std::uint32_t kFlagAllocate = 2;
constexpr std::uint64_t kChunkBytes = 0x40000000;
constexpr std::uint64_t kZeroPieceBytes = 1 << 20;
constexpr std::uint64_t kRawDumpBytes = 256;
constexpr std::uint32_t kAbsoluteSpaceId = 0x7fffffff;

const AddressSpaceConfig& builtinConfig() {
    static const AddressSpaceConfig config{{AddressSpaceInfo{0, 1, 1, 64, "default", 1}}, {}, 0};
    return config;
}

const std::uint8_t* zeroBuffer() {
    static const std::uint8_t* zeros = new std::uint8_t[kZeroPieceBytes]();  // never freed: shared by all loads
    return zeros;
}

const char* orNull(const char* text) {
    return text != nullptr ? text : "(NULL)";
}

}  // namespace

std::uint64_t addressMask(std::uint32_t addressBits) {
    return addressBits < 64 ? (std::uint64_t{1} << addressBits) - 1 : ~std::uint64_t{0};
}

std::string hexDumpLine(const std::uint8_t* data, std::uint64_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(length, 16));
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
        if (i + 1 < shown) {
            text += (i % 4 == 3) ? "  " : " ";
        }
    }
    if (length > 16) {
        text += " ...";
    }
    text += " :";
    for (std::size_t i = 0; i < shown; ++i) {
        text += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
    }
    if (length > 16) {
        text += " ...";
    }
    return text;
}

ObjectLoader::ObjectLoader(const AddressSpaceConfig* config, ObjectLoaderInterface* sink)
    : config_(config != nullptr && !config->spaces.empty() ? config : &builtinConfig()), sink_(sink) {
    std::uint32_t defaultIndex = config_->defaultIndex < config_->spaces.size() ? config_->defaultIndex : 0;
    defaultSpace_ = &config_->spaces[defaultIndex];
    defaultMask_ = addressMask(defaultSpace_->addressBits);

    auto add = [this](std::unique_ptr<ObjectLoaderFormatSpecificLoader> loader) {
        loader->setOwner(this);
        tryOrder_.push_back(loader.get());
        loaders_.push_back(std::move(loader));
    };
    add(std::make_unique<ObjectLoaderFormatSpecificLoaderELFType>());
    add(std::make_unique<ObjectLoaderFormatSpecificLoaderSRecType>());
    add(std::make_unique<ObjectLoaderFormatSpecificLoaderHexType>());
    add(std::make_unique<ObjectLoaderFormatSpecificLoaderVerilogHexType>());
    add(std::make_unique<ObjectLoaderFormatSpecificLoaderCOFFType>());
    add(std::make_unique<ObjectLoaderFormatSpecificLoaderInType>());

    std::string value;
    if (hx::getEnVarIfSet("OBJECT_LOADER_VERBOSE", value, true)) {
        verbose_ =
            value.empty() ? ~std::uint32_t{0} : static_cast<std::uint32_t>(std::strtoull(value.c_str(), nullptr, 0));
    }
}

ObjectLoader::~ObjectLoader() = default;

void ObjectLoader::loadFile(const std::string& fileName) {
    std::unique_ptr<FileInterface> file;
    try {
        file = std::make_unique<RawFileInterface>(fileName);
    } catch (const std::exception&) {
        if (verbose_ & kVerboseGeneral) {
            std::printf("ObjectLoader: loading file '%s'\n", fileName.c_str());
        }
        throw ObjectLoaderErrorCouldNotOpenFile("Could not open file '" + fileName + "'");
    }
    load(file.get());
}

void ObjectLoader::load(FileInterface* file) {
    if (file == nullptr) {
        throw ObjectLoaderErrorCouldNotOpenFile("Could not open file '': no file");
    }
    const std::string& fileName = file->name();
    if (file->seek(0, FileInterface::kSeekEnd) != 0) {
        throw ObjectLoaderError(fileName + " - system error message: " + os::errorText(errno));
    }
    file->rewind();
    sectionsNotLoaded_.clear();
    sectionsNotLoadedSet_.clear();

    setLoaderParametersFromEnv("OBJECT_LOADER_PARAMETERS", "ObjectLoader");
    std::string supported;
    for (ObjectLoaderFormatSpecificLoader* loader : tryOrder_) {
        const std::string loaderName = loader->name();
        if (!loader->isUnlisted()) {
            supported += (supported.empty() ? "" : ", ") + loaderName;
        }
        std::string variable = "OBJECT_LOADER_PARAMETERS_";
        for (char c : loaderName) {
            bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            variable += alnum ? c : '_';
        }
        setLoaderParametersFromEnv(variable, loaderName);
        if (verbose_ & kVerboseGeneral) {
            std::printf("ObjectLoader: trying '%s' loader ... \n", loaderName.c_str());
        }
        try {
            loader->load(file, *this, (verbose_ & kVerboseFormatLoaders) != 0);
        } catch (const ObjectLoaderErrorFormatNotRecognized&) {
            if (verbose_ & kVerboseGeneral) {
                std::printf("ObjectLoader: error: format not recognized\n");
            }
            continue;
        } catch (const ObjectLoaderErrorCouldNotOpenFile& error) {
            if (verbose_ & kVerboseGeneral) {
                std::printf("ObjectLoader: error: could not open file '%s'\n", fileName.c_str());
            }
            throw ObjectLoaderErrorCouldNotOpenFile("Could not open file '" + fileName + "': " + error.what());
        } catch (const ObjectLoaderError& error) {
            if (verbose_ & kVerboseGeneral) {
                std::printf("ObjectLoader: error\n");
            }
            throw ObjectLoaderError(fileName + ": error while loading '" + loaderName + "' file: " + error.what());
        }
        if (verbose_ & kVerboseGeneral) {
            std::printf("ObjectLoader: file '%s' of format '%s' successfully loaded\n", fileName.c_str(),
                        loaderName.c_str());
        }
        warnUnmappedSections(fileName);
        return;
    }
    throw ObjectLoaderErrorFormatNotRecognized(fileName + ": file format not recognized (supported formats are: '" +
                                               supported + "')");
}

void ObjectLoader::warnUnmappedSections(const std::string& fileName) const {
    if (sectionsNotLoaded_.empty() || sectionsNotLoadedSet_.empty() || !(verbose_ & kVerboseUnmappedSections)) {
        return;
    }
    const char* first = sectionsNotLoadedSet_.begin()->c_str();
    std::printf("Warning: File %s contains the following sections which were not\n"
                "         loaded because they were not mapped to any address space\n"
                "         and have no flags/types which indicate that loading them is useful:\n"
                "         %s\n"
                "         In order to load a section into an address space please specify\n"
                "         the name of the address space it should be mapped into.\n"
                "         E.g. add the following line to memory.conf for section '%s' and recompile the simulator:\n"
                "             section \"%s\" { address_space = \"<my-address-space-name>\"; };\n",
                fileName.c_str(), sectionsNotLoaded_.c_str(), first, first);
}

void ObjectLoader::setLoaderParametersFromEnv(const std::string& variableName, const std::string& loaderName) {
    std::string value;
    if (!hx::getEnVarIfSet(variableName.c_str(), value, true)) {
        if (verbose_ & kVerboseGeneral) {
            std::printf("Not found params in env-var %s\n", variableName.c_str());
        }
        return;
    }
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = value.find_first_of(":;", begin);
        std::string item = value.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        std::size_t equals = item.find('=');
        std::string name = item.substr(0, equals);
        std::string itemValue = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        try {
            setLoaderParameter(loaderName, name, itemValue);
        } catch (const ObjectLoaderError& error) {
            std::fprintf(stderr, "Error setting parameter from environment variable %s:\n%s\n", variableName.c_str(),
                         error.what());
        }
        if (end == std::string::npos) {
            break;
        }
        begin = end + 1;
    }
}

void ObjectLoader::setLoaderParameter(const std::string& name, const std::string& value) {
    if (name != "putPacketChunks") {
        throw ObjectLoaderError("ObjectLoader::setLoaderParameter: unknown loader parameter '" + name + "'!");
    }
    const std::optional<long long> number = loaderParameterNumber(value);
    if (!number) {
        throw ObjectLoaderError("ObjectLoader::setLoaderParameter(\"" + name + "\", \"" + value +
                                "\"): value must be a number");
    }
    putPacketChunks_ = *number != 0;
}

void ObjectLoader::usePacketChunksUnlessTurnedOff() {
    // Each load applies OBJECT_LOADER_PARAMETERS after this, so an item "putPacketChunks=0" turns the chunks off
    // again, and a bad item, which is reported and skipped, leaves them on.
    putPacketChunks_ = true;
}

void ObjectLoader::setLoaderParameter(const std::string& loaderName, const std::string& name,
                                      const std::string& value) {
    if (verbose_ & kVerboseGeneral) {
        std::printf("ObjectLoader::setLoaderParameter(\"%s\",\"%s\",\"%s\");\n", loaderName.c_str(), name.c_str(),
                    value.c_str());
    }
    if (loaderName == "ObjectLoader") {
        setLoaderParameter(name, value);
        return;
    }
    for (ObjectLoaderFormatSpecificLoader* loader : tryOrder_) {
        if (loaderName == loader->name()) {
            loader->setLoaderParameter(name, value);
            return;
        }
    }
    throw ObjectLoaderError("unknown loader '" + loaderName + "'");
}

const AddressSpaceInfo* ObjectLoader::decideAddressSpace(const std::string& name, std::uint32_t flags,
                                                         bool& provisional) {
    const bool trace = (verbose_ & kVerboseGeneral) != 0;
    provisional = false;
    for (const SectionRule& rule : config_->rules) {
        if (!hx::GlobStyleMatch(rule.pattern, name)) {
            continue;
        }
        if (rule.ignore != 0 || rule.addressSpaceIndex >= config_->spaces.size()) {
            if (trace) {
                std::printf("ObjectLoader: explicitly ignoring section '%s' (due to memory.conf)\n", name.c_str());
            }
            return nullptr;
        }
        const AddressSpaceInfo& space = config_->spaces[rule.addressSpaceIndex];
        if (trace) {
            std::printf("ObjectLoader: explicitly loading section '%s' into address space '%s' (due to memory.conf)\n",
                        name.c_str(), space.name.c_str());
        }
        return &space;
    }
    for (const AddressSpaceInfo& space : config_->spaces) {
        if (space.name == name) {
            if (trace) {
                std::printf(
                    "ObjectLoader: implicitly loading section '%s' into address space '%s' (since name of section == "
                    "name of address space)\n",
                    name.c_str(), space.name.c_str());
            }
            return &space;
        }
    }
    if (flags & kFlagAllocate) {
        if (trace) {
            std::printf(
                "ObjectLoader: implicitly loading section '%s' into default address space '%s' (because alloc bit is "
                "set)\n",
                name.c_str(), defaultSpace_->name.c_str());
        }
        return defaultSpace_;
    }
    if (trace) {
        std::printf("ObjectLoader: implicitly ignoring data and symbols from section '%s' (since alloc bit not set and "
                    "since it "
                    "is not explicitly loaded)\n",
                    name.c_str());
    }
    provisional = true;
    return nullptr;
}

const AddressSpaceInfo* ObjectLoader::lookupAddressSpace(const char* sectionName, std::uint32_t flags, bool fromData) {
    if (sectionName == nullptr) {
        return nullptr;
    }
    CacheEntry* entry = nullptr;
    if (lastEntry_ != nullptr && *lastName_ == sectionName) {
        entry = lastEntry_;
    } else if (auto found = sectionCache_.find(std::string_view(sectionName)); found != sectionCache_.end()) {
        entry = &found->second;
        lastName_ = &found->first;
        lastEntry_ = entry;
    }
    if (entry != nullptr && !(entry->provisional && fromData)) {
        return entry->space;
    }
    // A symbol or reference that arrives before its section's data cannot tell whether the section is loaded: its
    // "ignored" holds until the first data of that section decides for good.
    bool provisional = false;
    const AddressSpaceInfo* space = decideAddressSpace(sectionName, flags, provisional);
    auto [stored, added] = sectionCache_.insert_or_assign(sectionName, CacheEntry{space, provisional && !fromData});
    (void)added;
    lastName_ = &stored->first;
    lastEntry_ = &stored->second;
    return space;
}

void ObjectLoader::traceRawData(const char* sectionName, std::uint64_t baseAddress, std::uint64_t size,
                                const std::uint8_t* data) {
    if ((verbose_ & kVerboseRawData) && (size != 0 || baseAddress != 0 || data != nullptr)) {
        std::printf("ObjectLoader::putRawData(sectionName=%s, baseAddress=0x%08llX, size=0x%08llX, ...);\n",
                    orNull(sectionName), static_cast<unsigned long long>(baseAddress),
                    static_cast<unsigned long long>(size));
    }
    if ((verbose_ & kVerboseRawDump) && size != 0 && data != nullptr) {
        std::uint64_t shown = std::min(size, kRawDumpBytes);
        for (std::uint64_t offset = 0; offset < shown; offset += 16) {
            std::printf("ObjectLoader: %016" PRIX64 ": %s\n", baseAddress + offset,
                        hexDumpLine(data + offset, std::min<std::uint64_t>(16, shown - offset)).c_str());
        }
        if (size > kRawDumpBytes) {
            std::printf("ObjectLoader: %016" PRIX64 ": ... (up to including %016" PRIX64 ")\n", baseAddress + shown,
                        baseAddress + size - 1);
        }
    }
}

bool ObjectLoader::sendPackets(const AddressSpaceInfo& space, std::uint64_t baseAddress, std::uint64_t size,
                               const std::uint8_t* data, std::uint32_t flags, std::uint32_t type,
                               bool stopWhenRefused) {
    if (sink_ == nullptr) {
        return true;
    }
    const std::uint64_t mask = addressMask(space.addressBits);
    const std::uint64_t mau = space.mauBytes != 0 ? space.mauBytes : 1;
    // A zero range is sent from one buffer: every packet of it starts at the buffer's beginning.
    const bool zeros = stopWhenRefused;
    auto send = [&](std::uint64_t address, std::uint64_t offset, std::uint64_t length) {
        const std::uint8_t* bytes = zeros ? data : data + offset;
        if (verbose_ & kVerbosePackets) {
            std::printf("ObjectLoader: putPacket(id=%d, address=%08llX, data=%s, mauBytes=%08X, flags=%d, type=%d);\n",
                        static_cast<int>(space.id), static_cast<unsigned long long>(address & mask),
                        hexDumpLine(bytes, length).c_str(), static_cast<unsigned>(length), static_cast<int>(flags),
                        static_cast<int>(type));
        }
        return sink_->putPacket(space.id, address & mask, bytes, static_cast<std::uint32_t>(length), flags, type);
    };
    std::uint64_t address = baseAddress;
    if (putPacketChunks_) {
        const std::uint64_t chunk = zeros ? kZeroPieceBytes / mau * mau : kChunkBytes;
        for (std::uint64_t offset = 0; offset < size; offset += chunk) {
            std::uint64_t length = std::min(chunk, size - offset);
            if (!send(address, offset, length) && stopWhenRefused) {
                return false;
            }
            address += zeros ? length / mau * space.addressIncrement : chunk;
        }
        return true;
    }
    const std::uint64_t units = size / mau;
    for (std::uint64_t unit = 0; unit < units; ++unit) {
        if (!send(address, unit * mau, mau) && stopWhenRefused) {
            return false;
        }
        address += space.addressIncrement;
    }
    return true;
}

void ObjectLoader::putRawData(const char* sectionName, std::uint64_t baseAddress, std::uint64_t size,
                              const std::uint8_t* data, std::uint32_t flags, std::uint32_t type) {
    traceRawData(sectionName, baseAddress, size, data);
    const AddressSpaceInfo* space = lookupAddressSpace(sectionName, flags, true);
    if (space == nullptr || data == nullptr) {
        return;
    }
    sendPackets(*space, baseAddress, size, data, flags, type, false);
}

bool ObjectLoader::putZeroData(const char* sectionName, std::uint64_t baseAddress, std::uint64_t size,
                               std::uint32_t flags, std::uint32_t type) {
    const std::uint8_t* zeros = zeroBuffer();
    traceRawData(sectionName, baseAddress, size, zeros);
    const AddressSpaceInfo* space = lookupAddressSpace(sectionName, flags, true);
    if (space == nullptr) {
        return true;
    }
    if (space->mauBytes > kZeroPieceBytes) {
        // A unit wider than the zero buffer cannot be sent from it.
        return false;
    }
    return sendPackets(*space, baseAddress, size, zeros, flags, type, true);
}

void ObjectLoader::putSymbol(const char* symbolName, std::uint64_t address, std::uint64_t size, const char* sectionName,
                             std::uint32_t binding, std::uint32_t type) {
    if (verbose_ & kVerboseSymbols) {
        std::size_t length = symbolName != nullptr ? std::strlen(symbolName) : 0;
        std::string pad(length < 30 ? 30 - length : 0, ' ');
        std::printf("ObjectLoader::putSymbol(symbolName='%s'%s, address=0x%08llX, size=%08llX, sectionName='%s', "
                    "binding=0x%X, type=0x%X);\n",
                    orNull(symbolName), pad.c_str(), static_cast<unsigned long long>(address),
                    static_cast<unsigned long long>(size), orNull(sectionName), binding, type);
    }
    const AddressSpaceInfo* space = lookupAddressSpace(sectionName, 0, false);
    if (space == nullptr) {
        if (sectionName != nullptr && std::strncmp(sectionName, ".debug", 6) == 0) {
            return;
        }
        space = defaultSpace_;
    }
    std::uint32_t id = space->id;
    std::uint64_t mask = addressMask(space->addressBits);
    if (sectionName != nullptr && sectionName[0] == '\0') {
        id = kAbsoluteSpaceId;
        mask = ~std::uint64_t{0};
    }
    if (sink_ != nullptr) {
        sink_->putSymbol(id, symbolName, address & mask, size, binding, type);
    }
}

const AddressSpaceInfo* ObjectLoader::spaceForReference(const char* sectionName) {
    const AddressSpaceInfo* space = sectionName != nullptr ? lookupAddressSpace(sectionName, 0, false) : nullptr;
    return space != nullptr ? space : defaultSpace_;
}

void ObjectLoader::putProgramExecutionStartAddress(std::uint64_t address) {
    if (verbose_ & kVerboseStartAddress) {
        std::printf("ObjectLoader::putProgramExecutionStartAddress(address=0x%08llX);\n",
                    static_cast<unsigned long long>(address));
    }
    if (debugInfoRoot_ != nullptr) {
        debugInfoRoot_->startAddress = address & defaultMask_;
    }
    if (sink_ != nullptr) {
        sink_->putProgramExecutionStartAddress(address & defaultMask_);
    }
}

void ObjectLoader::putSourceReference(std::uint64_t address, const char* sectionName, const char* fileName,
                                      std::uint32_t lineNumber) {
    if (verbose_ & kVerboseSourceReferences) {
        std::printf("ObjectLoader::putSourceReference(address=0x%08llX, sectionName=%s, fileName=%s, lineNumber=%d);\n",
                    static_cast<unsigned long long>(address), orNull(sectionName), orNull(fileName),
                    static_cast<int>(lineNumber));
    }
    const AddressSpaceInfo* space = spaceForReference(sectionName);
    if (sink_ != nullptr) {
        sink_->putSourceReference(space->id, address & addressMask(space->addressBits), fileName, lineNumber);
    }
}

void ObjectLoader::putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                                         std::uint64_t numValue, const void* anyValue) {
    if (verbose_ & kVerboseObjectInfo) {
        std::printf("ObjectLoader::putSpecificObjectInfo(key=%s, sectionName=%s, strValue='%s', numValue=0x%08llX, "
                    "anyValue=%p);\n",
                    orNull(key), orNull(sectionName), orNull(strValue), static_cast<unsigned long long>(numValue),
                    anyValue);
    }
    const AddressSpaceInfo* space = spaceForReference(sectionName);
    if (sink_ != nullptr) {
        sink_->putSpecificObjectInfo(space->id, key, strValue, numValue, anyValue);
    }
}
