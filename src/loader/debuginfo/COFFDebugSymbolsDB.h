#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DWARFInfoDB;

// One source file of the COFF symbols: its name and the position of its file entry in the symbol table.
struct COFFSourceFile {
    std::string name;
    std::uint32_t position = 0;
};

// COFF symbolic debug information carried inside an ELF image (a symbol table and its string table). It can turn
// the symbols into DWARF tree nodes, one unit per source file, so that consumers see one representation. Damaged
// tables give fewer nodes; nothing throws. Single-threaded.
class COFFDebugSymbolsDB {
public:
    COFFDebugSymbolsDB();
    ~COFFDebugSymbolsDB();
    COFFDebugSymbolsDB(const COFFDebugSymbolsDB&) = delete;
    COFFDebugSymbolsDB& operator=(const COFFDebugSymbolsDB&) = delete;

    void SetSymbols(const std::uint8_t* data, std::uint32_t size);
    void SetStrings(const std::uint8_t* data, std::uint32_t size);
    // Converts the symbols into nodes of dwarf; fileName receives the last source file name.
    void BuildDWARFInfo(bool bigEndian, std::string& fileName, DWARFInfoDB* dwarf);

    const std::vector<COFFSourceFile>& sourceFiles() const { return sourceFiles_; }
    const std::string& symbols() const { return symbols_; }

    std::uint8_t hasCOFFData = 0;
    std::uint8_t verbose = 0;
    std::uint32_t frameBaseRegister = 0;

private:
    class ModuleParser;

    std::vector<std::unique_ptr<ModuleParser>> parsers_;
    std::string symbols_;
    std::string strings_;
    std::vector<COFFSourceFile> sourceFiles_;
};
