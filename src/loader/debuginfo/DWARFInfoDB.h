#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class DwarfReader;

// The compilation units of one image's .debug_info, versions 2 to 4 (32-bit form), as far as their unit entries
// describe them: name, producer, line-program offset and code range. Damaged units are skipped; nothing throws.
// Single-threaded.
class DWARFInfoDB {
public:
    struct Unit {
        std::uint32_t offset = 0;     // of the unit header in .debug_info
        std::uint32_t endOffset = 0;  // the byte after the unit
        std::uint16_t version = 0;
        std::uint8_t addressSize = 0;
        std::uint32_t tag = 0;
        std::string name;
        std::string producer;
        std::int64_t stmtList = -1;  // line-program offset, -1 when absent
        std::uint64_t lowPc = 0;
        std::uint64_t highPc = 0;
    };

    DWARFInfoDB() = default;
    ~DWARFInfoDB() = default;
    DWARFInfoDB(const DWARFInfoDB&) = delete;
    DWARFInfoDB& operator=(const DWARFInfoDB&) = delete;

    void Clear();
    void SetVerbose(bool verbose) { verbose_ = verbose; }
    // Copies the sections and scans every unit.
    void LoadDWARF(const std::uint8_t* info, std::uint32_t infoSize, const std::uint8_t* abbrev,
                   std::uint32_t abbrevSize, const std::uint8_t* loc, std::uint32_t locSize, const std::uint8_t* str,
                   std::uint32_t strSize, const std::uint8_t* ranges, std::uint32_t rangesSize, bool bigEndian,
                   std::uint32_t addressSize);
    std::string GetHRInfo() const;

    const std::vector<Unit>& units() const { return units_; }

private:
    struct Abbreviation {
        std::uint32_t tag = 0;
        bool hasChildren = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> attributes;  // (attribute, form)
    };

    void scanUnit(std::uint32_t offset);
    void buildAbbreviations(std::uint32_t offset);
    void readUnitEntry(DwarfReader& in, Unit& unit);

    bool verbose_ = false;
    bool bigEndian_ = false;
    std::uint32_t addressSize_ = 4;
    std::string info_;
    std::string abbrev_;
    std::string str_;
    std::map<std::uint64_t, Abbreviation> abbreviations_;
    std::uint64_t cachedAbbrevOffset_ = ~std::uint64_t{0};
    std::set<std::string> producers_;
    std::vector<Unit> units_;
};

// Skips one attribute value of the given form; version and address size are those of its unit. An unknown form is
// skipped as one byte.
void skipDwarfForm(DwarfReader& in, std::uint32_t form, std::uint16_t version, std::uint8_t addressSize);
