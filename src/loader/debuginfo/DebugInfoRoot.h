#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LineInfoDB;
class COFFDebugSymbolsDB;
class DWARFCallFrameInfoDB;
class DWARFInfoDB;

// One symbol of the symbol lists.
struct SymbolInfo {
    SymbolInfo(std::string name, std::uint64_t start, std::uint64_t end, std::uint8_t flag)
        : name(std::move(name)), start(start), end(end), flag(flag) {}

    std::string name;
    std::uint64_t start;
    std::uint64_t end;  // start plus the symbol's size
    std::uint8_t flag;
    std::uint64_t extra = 0;
};

namespace DebugInfoDB {

// The function and section symbols of an image, in the order they were added.
class SymbolLists {
public:
    void AddFunction(const SymbolInfo& record);
    void AddSection(const SymbolInfo& record);
    // Functions of the Zyn architecture start at an odd address that marks their instruction set; this moves each
    // such function to the even address where its code is.
    void AdjustQuillFunctions();

    const std::vector<SymbolInfo>& functions() const { return functions_; }
    const std::vector<SymbolInfo>& sections() const { return sections_; }

private:
    std::vector<SymbolInfo> functions_;
    std::vector<SymbolInfo> sections_;
    bool dirty_ = false;
    std::uint64_t cachedPosition_ = 0;
};

// The debug-information databases of one image. Every component is optional and borrowed: whoever made a component
// deletes it after the root.
class DebugInfoRoot {
public:
    DebugInfoRoot(LineInfoDB* lineInfo, COFFDebugSymbolsDB* coffSymbols, SymbolLists* symbolLists,
                  DWARFCallFrameInfoDB* callFrameInfo, DWARFInfoDB* dwarfInfo)
        : lineInfo(lineInfo),
          coffSymbols(coffSymbols),
          symbolLists(symbolLists),
          callFrameInfo(callFrameInfo),
          dwarfInfo(dwarfInfo) {}
    virtual ~DebugInfoRoot() = default;
    // The revision of this root's layout.
    virtual unsigned revision() const { return 3; }

    LineInfoDB* lineInfo;
    COFFDebugSymbolsDB* coffSymbols;
    SymbolLists* symbolLists;
    DWARFCallFrameInfoDB* callFrameInfo;
    DWARFInfoDB* dwarfInfo;
    std::uint32_t machine = 0;
    std::uint8_t headerValid = 0;
    std::uint8_t bigEndian = 0;
    std::uint64_t startAddress = 0;
    std::uint32_t frameBaseRegister = 0;
};

}  // namespace DebugInfoDB
