#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "loader/ElfLoader.h"

class ObjectLoader;
class ObjectLoaderRawInterface;
class LineInfoDB;
class COFFDebugSymbolsDB;
namespace DebugInfoDB {
class DebugInfoRoot;
}

// The debug information of one ELF load: it keeps the debug sections that the root of the load can use, fills the
// root's databases from them and sends the line table as source references. The root is the one attached to the
// object loader, or a temporary one that lives as long as this object. Debug information never makes a load fail:
// damaged or unsupported data gives fewer records or none.
class ElfDebugInfo {
public:
    ElfDebugInfo(const ObjectLoaderFormatSpecificLoaderELFType::Parameters& parameters, ObjectLoader* owner,
                 bool verbose);
    ~ElfDebugInfo();
    ElfDebugInfo(const ElfDebugInfo&) = delete;
    ElfDebugInfo& operator=(const ElfDebugInfo&) = delete;

    // Prepares the root, before the sections are read.
    void begin(std::uint16_t machine, bool bigEndian, bool is64);
    // Whether the image has a section named ".line", whose files its FILE symbols name.
    void setHasLineSection(bool hasLineSection) { hasLineSection_ = hasLineSection; }
    // Whether the contents of this debug section are used.
    bool wants(std::string_view name) const;
    // A debug section was found; data is null when its contents are not read or not usable.
    void section(const std::string& name, const std::string* data);
    // One entry of a symbol table, after it was sent.
    void symbol(std::uint64_t number, const std::string& name, std::uint64_t value, std::uint64_t size,
                std::uint32_t type, std::uint32_t binding);
    // Fills the line table and the DWARF database, and sends the source references, after the last section.
    void finish(ObjectLoaderRawInterface& sink);

private:
    void trace(const char* text) const;
    const std::string* kept(const char* name) const;
    void loadLineTable(ObjectLoaderRawInterface& sink);
    void loadCoffSymbols();

    const ObjectLoaderFormatSpecificLoaderELFType::Parameters& parameters_;
    ObjectLoader* owner_;
    bool verbose_;
    std::unique_ptr<LineInfoDB> ownedLineInfo_;
    std::unique_ptr<COFFDebugSymbolsDB> ownedCoff_;
    std::unique_ptr<DebugInfoDB::DebugInfoRoot> ownedRoot_;
    DebugInfoDB::DebugInfoRoot* root_ = nullptr;
    std::uint16_t machine_ = 0;
    bool bigEndian_ = false;
    std::uint32_t addressSize_ = 4;
    bool hasLineSection_ = false;
    std::set<std::string, std::less<>> found_;
    std::map<std::string, std::string, std::less<>> sections_;
    std::optional<std::int64_t> shift_;
};
