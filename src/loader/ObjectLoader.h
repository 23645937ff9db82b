#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "loader/AddressSpaceConfig.h"
#include "loader/ObjectLoaderInterface.h"

class FileInterface;
class ObjectLoaderFormatSpecificLoader;
namespace DebugInfoDB {
class DebugInfoRoot;
}

// Loads image files into a sink. It knows six formats and tries them in a fixed order until one accepts the file;
// it maps every section to an address space, masks addresses to the width of that space and splits data into
// packets. Used by one thread at a time. Verbose traces, selected by the bits of OBJECT_LOADER_VERBOSE, go to
// standard output.
class ObjectLoader : public ObjectLoaderRawInterface {
public:
    // Both are borrowed and may be null: a null configuration means one 64-bit byte-addressed space "default", a
    // null sink skips every sink call. The configuration must outlive the loader.
    ObjectLoader(const AddressSpaceConfig* config, ObjectLoaderInterface* sink);
    ~ObjectLoader() override;
    ObjectLoader(const ObjectLoader&) = delete;
    ObjectLoader& operator=(const ObjectLoader&) = delete;

    // Opens and loads the file. Throws ObjectLoaderErrorCouldNotOpenFile, ObjectLoaderErrorFormatNotRecognized or
    // ObjectLoaderError; data sent before an error stays sent.
    void loadFile(const std::string& fileName);
    // Loads from an open file (not null), as loadFile does.
    void load(FileInterface* file);

    // The loader's own parameter "putPacketChunks". Throws ObjectLoaderError for any other name.
    void setLoaderParameter(const std::string& name, const std::string& value);
    // Switches "putPacketChunks" on, as a loader into a target's memory does, unless OBJECT_LOADER_PARAMETERS holds
    // "putPacketChunks=0" (or another number that is 0), which each load applies after this: a target takes a
    // packet of any length, and one call per unit costs a call per byte.
    void usePacketChunksUnlessTurnedOff();
    // Routes to this loader ("ObjectLoader") or to the format loader of that name.
    void setLoaderParameter(const std::string& loaderName, const std::string& name, const std::string& value);
    // Applies the ':' or ';' separated name=value items of an environment variable; a bad item is reported on
    // standard error and skipped.
    void setLoaderParametersFromEnv(const std::string& variableName, const std::string& loaderName);

    void putRawData(const char* sectionName, std::uint64_t baseAddress, std::uint64_t size, const std::uint8_t* data,
                    std::uint32_t flags, std::uint32_t type) override;
    void putSymbol(const char* symbolName, std::uint64_t address, std::uint64_t size, const char* sectionName,
                   std::uint32_t binding, std::uint32_t type) override;
    void putProgramExecutionStartAddress(std::uint64_t address) override;
    void putSourceReference(std::uint64_t address, const char* sectionName, const char* fileName,
                            std::uint32_t lineNumber) override;
    void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue, std::uint64_t numValue,
                               const void* anyValue) override;
    // The revision of the raw interface that this loader implements.
    virtual unsigned rawInterfaceRevision() const { return 4; }

    // Sends size zero bytes as putRawData would, from one fixed buffer and in pieces of at most 1 MiB, so that a
    // large zero range costs no memory. False when the sink refused a packet; the rest of the range is then skipped.
    bool putZeroData(const char* sectionName, std::uint64_t baseAddress, std::uint64_t size, std::uint32_t flags,
                     std::uint32_t type);

    // A borrowed root that ELF loads fill with their debug information instead of a temporary one, and that receives
    // the start address; null by default. The caller keeps it alive while it is attached.
    void setDebugInfoRoot(DebugInfoDB::DebugInfoRoot* root) { debugInfoRoot_ = root; }
    DebugInfoDB::DebugInfoRoot* debugInfoRoot() const { return debugInfoRoot_; }

    std::uint32_t verboseBits() const { return verbose_; }
    bool putPacketChunks() const { return putPacketChunks_; }

private:
    struct CacheEntry {
        const AddressSpaceInfo* space = nullptr;  // null: ignored
        bool provisional = false;                 // an "ignored" not yet confirmed by data of that section
    };

    const AddressSpaceInfo* lookupAddressSpace(const char* sectionName, std::uint32_t flags, bool fromData);
    const AddressSpaceInfo* decideAddressSpace(const std::string& name, std::uint32_t flags, bool& provisional);
    const AddressSpaceInfo* spaceForReference(const char* sectionName);
    void traceRawData(const char* sectionName, std::uint64_t baseAddress, std::uint64_t size, const std::uint8_t* data);
    bool sendPackets(const AddressSpaceInfo& space, std::uint64_t baseAddress, std::uint64_t size,
                     const std::uint8_t* data, std::uint32_t flags, std::uint32_t type, bool stopWhenRefused);
    void warnUnmappedSections(const std::string& fileName) const;

    std::vector<ObjectLoaderFormatSpecificLoader*> tryOrder_;  // borrowed from loaders_
    std::vector<std::unique_ptr<ObjectLoaderFormatSpecificLoader>> loaders_;
    const AddressSpaceConfig* config_;
    std::uint32_t verbose_ = 0;
    ObjectLoaderInterface* sink_;
    std::string sectionsNotLoaded_;
    std::set<std::string> sectionsNotLoadedSet_;
    std::map<std::string, CacheEntry, std::less<>> sectionCache_;
    // The entry of the last lookup: text formats send every record to the same section.
    const std::string* lastName_ = nullptr;
    CacheEntry* lastEntry_ = nullptr;
    std::uint64_t defaultMask_ = 0;
    const AddressSpaceInfo* defaultSpace_ = nullptr;
    bool putPacketChunks_ = false;
    DebugInfoDB::DebugInfoRoot* debugInfoRoot_ = nullptr;
};

// The address mask of a space of that many address bits.
std::uint64_t addressMask(std::uint32_t addressBits);

// One line of a hex dump of the first 16 bytes of data: "41 42 43 44  45 46 :ABCDEF".
std::string hexDumpLine(const std::uint8_t* data, std::uint64_t length);
