#include "loader/debuginfo/DWARFInfoDB.h"

#include <cstdio>

#include "loader/debuginfo/DwarfReader.h"

namespace {

constexpr std::size_t kUnitHeaderSize = 11;
constexpr std::uint32_t kUnitHeaderAfterLength = 7;
constexpr std::uint32_t kLength64 = 0xFFFFFFFF;

constexpr std::uint32_t kTagCompileUnit = 0x11;
constexpr std::uint32_t kTagPartialUnit = 0x3c;
constexpr std::uint32_t kAtName = 0x03;
constexpr std::uint32_t kAtStmtList = 0x10;
constexpr std::uint32_t kAtLowPc = 0x11;
constexpr std::uint32_t kAtHighPc = 0x12;
constexpr std::uint32_t kAtProducer = 0x25;

enum Form : std::uint32_t {
    kAddr = 0x01,
    kBlock2 = 0x03,
    kBlock4 = 0x04,
    kData2 = 0x05,
    kData4 = 0x06,
    kData8 = 0x07,
    kString = 0x08,
    kBlock = 0x09,
    kBlock1 = 0x0a,
    kData1 = 0x0b,
    kFlag = 0x0c,
    kSdata = 0x0d,
    kStrp = 0x0e,
    kUdata = 0x0f,
    kRefAddr = 0x10,
    kRef1 = 0x11,
    kRef2 = 0x12,
    kRef4 = 0x13,
    kRef8 = 0x14,
    kRefUdata = 0x15,
    kIndirect = 0x16,
    kSecOffset = 0x17,
    kExprloc = 0x18,
    kFlagPresent = 0x19,
    kRefSig8 = 0x20,
};

// Chains of DW_FORM_indirect end here.
constexpr int kMaxIndirection = 8;

bool isTextForm(std::uint32_t form) {
    return form == kString || form == kStrp;
}

bool isConstantForm(std::uint32_t form) {
    return form == kData1 || form == kData2 || form == kData4 || form == kData8 || form == kUdata || form == kSdata;
}

}  // namespace

void skipDwarfForm(DwarfReader& in, std::uint32_t form, std::uint16_t version, std::uint8_t addressSize) {
    for (int depth = 0; depth < kMaxIndirection; ++depth) {
        switch (form) {
        case kAddr:
            in.skip(addressSize);
            return;
        case kBlock2:
            in.skip(in.u16());
            return;
        case kBlock4:
            in.skip(in.u32());
            return;
        case kData2:
        case kRef2:
            in.skip(2);
            return;
        case kData4:
        case kRef4:
        case kStrp:
        case kSecOffset:
            in.skip(4);
            return;
        case kData8:
        case kRef8:
        case kRefSig8:
            in.skip(8);
            return;
        case kString:
            in.cstring();
            return;
        case kBlock:
        case kExprloc:
            in.skip(in.uleb128());
            return;
        case kBlock1:
            in.skip(in.u8());
            return;
        case kData1:
        case kFlag:
        case kRef1:
            in.skip(1);
            return;
        case kSdata:
            in.sleb128();
            return;
        case kUdata:
        case kRefUdata:
            in.uleb128();
            return;
        case kRefAddr:
            in.skip(version <= 2 ? addressSize : 4);
            return;
        case kFlagPresent:
            return;
        case kIndirect:
            form = static_cast<std::uint32_t>(in.uleb128());
            continue;
        default:
            in.skip(1);
            return;
        }
    }
}

void DWARFInfoDB::Clear() {
    info_.clear();
    abbrev_.clear();
    str_.clear();
    abbreviations_.clear();
    cachedAbbrevOffset_ = ~std::uint64_t{0};
    producers_.clear();
    units_.clear();
}

void DWARFInfoDB::LoadDWARF(const std::uint8_t* info, std::uint32_t infoSize, const std::uint8_t* abbrev,
                            std::uint32_t abbrevSize, const std::uint8_t* /*loc*/, std::uint32_t /*locSize*/,
                            const std::uint8_t* str, std::uint32_t strSize, const std::uint8_t* /*ranges*/,
                            std::uint32_t /*rangesSize*/, bool bigEndian, std::uint32_t addressSize) {
    Clear();
    bigEndian_ = bigEndian;
    addressSize_ = addressSize;
    auto copy = [](const std::uint8_t* data, std::uint32_t size) {
        return data != nullptr ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    };
    info_ = copy(info, infoSize);
    abbrev_ = copy(abbrev, abbrevSize);
    str_ = copy(str, strSize);

    std::uint64_t offset = 0;
    while (offset < info_.size()) {
        if (info_.size() - offset < kUnitHeaderSize) {
            std::fprintf(stderr, "DWARFInfoDB::LoadDWARF: insufficient data for compilation unit header\n");
            break;
        }
        DwarfReader in(info_, bigEndian_);
        in.seek(offset);
        const std::uint32_t length = in.u32();
        // The 64-bit form is not read; a unit that reaches past the section ends the walk.
        if (length == kLength64 || length > info_.size() - offset - 4) {
            break;
        }
        scanUnit(static_cast<std::uint32_t>(offset));
        offset += std::uint64_t{4} + length;
    }
    if (verbose_) {
        std::printf("DWARFInfoDB::LoadDWARF: GetHRInfo='%s'\n", GetHRInfo().c_str());
    }
}

void DWARFInfoDB::buildAbbreviations(std::uint32_t offset) {
    if (offset == cachedAbbrevOffset_) {
        return;
    }
    abbreviations_.clear();
    cachedAbbrevOffset_ = offset;
    DwarfReader in(abbrev_, bigEndian_);
    in.seek(offset);
    while (!in.atEnd()) {
        const std::uint64_t code = in.uleb128();
        if (code == 0 || in.failed()) {
            break;
        }
        Abbreviation& declaration = abbreviations_[code];
        declaration.attributes.clear();
        declaration.tag = static_cast<std::uint32_t>(in.uleb128());
        declaration.hasChildren = in.u8() != 0;
        for (;;) {
            const auto attribute = static_cast<std::uint32_t>(in.uleb128());
            const auto form = static_cast<std::uint32_t>(in.uleb128());
            if ((attribute == 0 && form == 0) || in.failed()) {
                break;
            }
            declaration.attributes.emplace_back(attribute, form);
        }
    }
}

void DWARFInfoDB::readUnitEntry(DwarfReader& in, Unit& unit) {
    const std::uint64_t code = in.uleb128();
    auto found = abbreviations_.find(code);
    if (code == 0 || found == abbreviations_.end()) {
        return;
    }
    const Abbreviation& declaration = found->second;
    unit.tag = declaration.tag;
    if (unit.tag != kTagCompileUnit && unit.tag != kTagPartialUnit) {
        return;
    }
    bool highIsOffset = false;
    for (auto [attribute, form] : declaration.attributes) {
        int depth = 0;
        while (form == kIndirect && depth++ < kMaxIndirection) {
            form = static_cast<std::uint32_t>(in.uleb128());
        }
        std::string_view text;
        std::uint64_t number = 0;
        bool haveNumber = false;
        if (isTextForm(form)) {
            if (form == kString) {
                text = in.cstring();
            } else {
                DwarfReader strings(str_, bigEndian_);
                strings.seek(in.u32());
                text = strings.cstring();
            }
        } else if (form == kAddr) {
            number = in.sized(unit.addressSize);
            haveNumber = true;
        } else if (isConstantForm(form) || form == kSecOffset) {
            number = form == kSdata   ? static_cast<std::uint64_t>(in.sleb128())
                     : form == kUdata ? in.uleb128()
                                      : in.sized(form == kData1   ? 1
                                                 : form == kData2 ? 2
                                                 : form == kData8 ? 8
                                                                  : 4);
            haveNumber = true;
        } else {
            skipDwarfForm(in, form, unit.version, unit.addressSize);
        }
        switch (attribute) {
        case kAtName:
            unit.name.assign(text);
            break;
        case kAtProducer:
            unit.producer.assign(text);
            break;
        case kAtStmtList:
            if (haveNumber) {
                unit.stmtList = static_cast<std::int64_t>(number & 0xFFFFFFFFu);
            }
            break;
        case kAtLowPc:
            unit.lowPc = number;
            break;
        case kAtHighPc:
            unit.highPc = number;
            highIsOffset = form != kAddr;
            break;
        default:
            break;
        }
        if (in.failed()) {
            break;
        }
    }
    if (highIsOffset) {
        unit.highPc += unit.lowPc;
    }
}

void DWARFInfoDB::scanUnit(std::uint32_t offset) {
    DwarfReader header(info_, bigEndian_);
    header.seek(offset);
    const std::uint32_t length = header.u32();
    Unit unit;
    unit.offset = offset;
    unit.endOffset = offset + 4 + length;
    unit.version = header.u16();
    const std::uint32_t abbrevOffset = header.u32();
    unit.addressSize = header.u8();
    // The messages of a damaged unit are kept quiet, as every reader of this database wants; the unit is skipped.
    if (unit.version < 2 || unit.version > 4) {
        return;
    }
    if (unit.version == 2 && unit.addressSize != addressSize_) {
        return;
    }
    if (length < kUnitHeaderAfterLength || abbrevOffset >= abbrev_.size()) {
        return;
    }
    buildAbbreviations(abbrevOffset);
    DwarfReader entries = header.sub(length - kUnitHeaderAfterLength);
    readUnitEntry(entries, unit);
    if (unit.tag != kTagCompileUnit && unit.tag != kTagPartialUnit) {
        return;
    }
    if (!unit.producer.empty()) {
        producers_.insert(unit.producer);
    }
    units_.push_back(std::move(unit));
}

std::string DWARFInfoDB::GetHRInfo() const {
    std::string text = "Number of compilation units total: " + std::to_string(units_.size()) + "\n";
    text += "Number of compilation units loaded: 0\n";
    for (const std::string& producer : producers_) {
        text += "Producer: " + producer + "\n";
    }
    return text;
}
