#pragma once

#include <cstdint>

// The target side of a load: memory contents, symbols, source references, the start address and format facts, as
// the object loader hands them on. Called on the loading thread only. Flags and types follow the ELF conventions:
// flags 1 write, 2 allocate, 4 execute; type 1 program data, 8 zero fill.
class ObjectLoaderInterface {
public:
    // One packet of memory contents for one memory space; the address is already masked to the space's width. The
    // loader goes on whatever the result, except that a refused packet of zero fill skips the rest of that range.
    virtual bool putPacket(std::uint32_t memSpaceId, std::uint64_t address, const std::uint8_t* data,
                           std::uint32_t length, std::uint32_t flags, std::uint32_t type) = 0;
    virtual void putSymbol(std::uint32_t memSpaceId, const char* symbolName, std::uint64_t address, std::uint64_t size,
                           std::uint32_t binding, std::uint32_t type) = 0;
    virtual void putProgramExecutionStartAddress(std::uint64_t address) = 0;
    virtual void putSourceReference(std::uint32_t memSpaceId, std::uint64_t address, const char* fileName,
                                    std::uint32_t lineNumber) = 0;
    // strValue may be null.
    virtual void putSpecificObjectInfo(std::uint32_t memSpaceId, const char* key, const char* strValue,
                                       std::uint64_t numValue, const void* anyValue) {
        (void)memSpaceId, (void)key, (void)strValue, (void)numValue, (void)anyValue;
    }
    virtual ~ObjectLoaderInterface() = default;
};

// What the format loaders report to the object loader, by section name; the object loader maps each section to an
// address space.
class ObjectLoaderRawInterface {
public:
    virtual ~ObjectLoaderRawInterface() = default;
    // Null data (with address and size 0) only declares the section, which settles its address space.
    virtual void putRawData(const char* sectionName, std::uint64_t baseAddress, std::uint64_t size,
                            const std::uint8_t* data, std::uint32_t flags, std::uint32_t type) = 0;
    virtual void putSymbol(const char* symbolName, std::uint64_t address, std::uint64_t size, const char* sectionName,
                           std::uint32_t binding, std::uint32_t type) = 0;
    virtual void putProgramExecutionStartAddress(std::uint64_t address) = 0;
    // sectionName may be null.
    virtual void putSourceReference(std::uint64_t address, const char* sectionName, const char* fileName,
                                    std::uint32_t lineNumber) = 0;
    // sectionName and strValue may be null.
    virtual void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                                       std::uint64_t numValue, const void* anyValue) = 0;
};
