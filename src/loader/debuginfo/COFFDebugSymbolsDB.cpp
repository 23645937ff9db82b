#include "loader/debuginfo/COFFDebugSymbolsDB.h"

#include <algorithm>
#include <cstdio>

#include "loader/debuginfo/DWARFInfoDB.h"
#include "loader/debuginfo/DWARFInfoTreeNode.h"
#include "loader/debuginfo/DwarfReader.h"

namespace {

constexpr std::size_t kEntrySize = 20;
constexpr std::size_t kInlineName = 8;
constexpr std::size_t kAuxFileName = 14;
constexpr std::uint32_t kSyntheticOffset = 0xFFFFFFFF;

constexpr std::uint8_t kClassAutomatic = 1;
constexpr std::uint8_t kClassExternal = 2;
constexpr std::uint8_t kClassTagDefinition = 3;
constexpr std::uint8_t kClassRegister = 4;
constexpr std::uint8_t kClassRegisterParameter = 17;
constexpr std::uint8_t kClassBlock = 100;
constexpr std::uint8_t kClassFunction = 101;
constexpr std::uint8_t kClassFile = 103;

constexpr std::uint32_t kTagCompileUnit = 17;
constexpr std::uint32_t kTagBaseType = 36;
constexpr std::uint32_t kTagSubprogram = 46;
constexpr std::uint32_t kTagVariable = 52;

constexpr std::uint8_t kOpAddr = 0x03;
constexpr std::uint8_t kOpBreg0 = 0x70;
constexpr std::uint8_t kOpRegx = 0x90;
constexpr std::uint8_t kOpFbreg = 0x91;

constexpr std::uint32_t kLastBaseType = 18;

struct BasicType {
    const char* name;
    std::uint32_t size;
    std::uint32_t encoding;
};

constexpr BasicType kBasicTypes[] = {
    {"No Type", 0, 0},
    {"Function Argument", 0, 0},
    {"char", 1, 5},
    {"short", 2, 5},
    {"int", 4, 5},
    {"long", 8, 5},
    {"float", 4, 4},
    {"double", 4, 4},
    {"struct", 0, 0},
    {"union", 0, 0},
    {"enum", 0, 0},
    {"member of enum", 0, 0},
    {"unsigned char", 1, 7},
    {"unsigned short", 2, 7},
    {"unsigned int", 4, 7},
    {"unsigned long", 8, 7},
    {"complex (non standard)", 0, 0},
    {"signed long long", 0, 0},
    {"unsigned long long", 0, 0},
    {"_frac char", 0, 0},
    {"_frac short", 0, 0},
    {"_frac int", 0, 0},
    {"_frac long", 0, 0},
    {"_frac longlong", 0, 0},
    {"quad short", 0, 0},
    {"quad unsigned short", 0, 0},
    {"quad char", 0, 0},
    {"quad unsigned char", 0, 0},
};

const char* typeName(std::uint32_t type) {
    return type < std::size(kBasicTypes) ? kBasicTypes[type].name : "undefined";
}

// Groups of four characters are stored last character first.
std::string reversedGroups(std::string_view bytes, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < limit && i < bytes.size(); ++i) {
        const std::size_t group = i / 4 * 4;
        const std::size_t index = group + 3 - i % 4;
        const char c = index < bytes.size() ? bytes[index] : '\0';
        if (c == '\0') {
            break;
        }
        text += c;
    }
    return text;
}

void appendUleb(std::vector<std::uint8_t>& out, std::uint64_t value) {
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        out.push_back(value != 0 ? byte | 0x80 : byte);
    } while (value != 0);
}

void appendSleb(std::vector<std::uint8_t>& out, std::int64_t value) {
    for (;;) {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        const bool done = (value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40));
        out.push_back(done ? byte : byte | 0x80);
        if (done) {
            return;
        }
    }
}

}  // namespace

// One conversion run over a symbol table.
class COFFDebugSymbolsDB::ModuleParser {
public:
    ModuleParser(bool verbose, std::uint32_t frameBaseRegister)
        : verbose_(verbose), frameBaseRegister_(frameBaseRegister) {}

    void run(COFFDebugSymbolsDB& db, bool bigEndian, DWARFInfoDB& dwarf);
    const std::string& fileName() const { return fileName_; }

private:
    struct Variable {
        std::string name;
        enum Kind { kRegister, kRegisterParameter, kStack } kind = kStack;
        std::int64_t value = 0;  // register number, stack offset or address
        std::uint32_t type = 0;
    };
    struct Block {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        std::vector<Block> blocks;
        std::vector<Variable> variables;
    };
    struct Function {
        std::string name;
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        std::vector<Block> blocks;
        std::vector<Variable> variables;
    };

    void say(const std::string& text) const {
        if (verbose_) {
            std::printf("%s\n", text.c_str());
        }
    }
    std::string nameOf(std::string_view entry, bool bigEndian, const std::string& strings) const;
    // False when the entry ends the module.
    bool entry(COFFDebugSymbolsDB& db, std::string_view bytes, std::uint32_t position, std::size_t auxCount,
               bool bigEndian);
    void addVariable(Variable variable);
    void build(DWARFInfoDB& dwarf);
    void addVariables(DWARFInfoDB& dwarf, DebugInfoDB::DWARFInfoTreeNode& function, const std::vector<Variable>& list,
                      std::uint32_t start, std::uint32_t end);
    void addBlocks(DWARFInfoDB& dwarf, DebugInfoDB::DWARFInfoTreeNode& function, const std::vector<Block>& blocks);

    bool verbose_;
    std::uint32_t frameBaseRegister_;
    std::vector<Function> functions_;
    std::vector<Function> openFunctions_;
    std::vector<Block> openBlocks_;
    std::vector<Variable> globals_;
    std::string currentFunction_;
    std::string fileName_;
    std::vector<DebugInfoDB::DWARFInfoTreeNode*> baseTypes_;
};

std::string COFFDebugSymbolsDB::ModuleParser::nameOf(std::string_view entry, bool bigEndian,
                                                     const std::string& strings) const {
    if (entry[0] != 0 || entry[1] != 0 || entry[2] != 0 || entry[3] != 0) {
        return reversedGroups(entry.substr(0, kInlineName), kInlineName);
    }
    DwarfReader in(entry.substr(4, 4), bigEndian);
    const std::uint32_t offset = in.u32();
    if (offset >= strings.size()) {
        say("Offset larger than number of elements in Stringsegment");
        return {};
    }
    // A name ends at its zero byte or at the end of the table, and is kept whole.
    std::size_t end = strings.find('\0', offset);
    return strings.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

void COFFDebugSymbolsDB::ModuleParser::addVariable(Variable variable) {
    if (!openBlocks_.empty()) {
        openBlocks_.back().variables.push_back(std::move(variable));
    } else if (!openFunctions_.empty()) {
        openFunctions_.back().variables.push_back(std::move(variable));
    } else {
        globals_.push_back(std::move(variable));
    }
}

bool COFFDebugSymbolsDB::ModuleParser::entry(COFFDebugSymbolsDB& db, std::string_view bytes, std::uint32_t position,
                                             std::size_t auxCount, bool bigEndian) {
    DwarfReader in(bytes.substr(kInlineName, kEntrySize - kInlineName), bigEndian);
    const std::uint32_t value = in.u32();
    const std::uint32_t type = in.u32();
    in.u8();  // the count of auxiliary entries, already taken
    const std::uint8_t storageClass = in.u8();
    const std::uint16_t section = in.u16();
    const std::string name = nameOf(bytes, bigEndian, db.strings_);
    const std::string index = " index=" + std::to_string(value);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", value);

    if (name == ".text" || name == ".data" || name == ".bss") {
        say("*** detected text/data/bss");
        return true;
    }
    if (name == ".eof") {
        say("*** detected EndOfFile");
        return true;
    }
    switch (storageClass) {
    case 10:
    case 12:
    case 15:
        say("*** detected tagname block");
        return true;
    case kClassTagDefinition:
        say("*** detected tag definition");
        return true;
    case kClassFile:
        fileName_ = auxCount > 0 ? reversedGroups(bytes.substr(kEntrySize, kEntrySize), kAuxFileName) : std::string();
        db.sourceFiles_.push_back({fileName_, position});
        say("@@@ detected start of file: '" + fileName_ + " currentPos" + std::to_string(position));
        return true;
    case kClassExternal: {
        currentFunction_ = name;
        const std::string details =
            name + " scnum:" + std::to_string(section) + " value: 0x" + hex + " type: " + typeName(type);
        if (type >= 2 && type <= 17) {
            globals_.push_back({name, Variable::kStack, value, type});
            say("*** detected global variable " + details);
        } else {
            say("*** detected C_EXT not handled: " + details);
        }
        return true;
    }
    case kClassFunction:
        if (name == ".bf") {
            openFunctions_.push_back({currentFunction_, value, value, {}, {}});
            say(" *** detected begin of function '" + currentFunction_);
        } else if (name == ".ef" && !openFunctions_.empty()) {
            Function function = std::move(openFunctions_.back());
            openFunctions_.pop_back();
            function.end = value;
            say("*** end function");
            say("*** end address: " + std::to_string(value));
            say(" *** detected end of function '");
            say("---Function: " + function.name + "start: " + std::to_string(function.start) +
                " endAddress: " + std::to_string(function.end));
            functions_.push_back(std::move(function));
        }
        return true;
    case kClassBlock:
        if (name == ".bb") {
            openBlocks_.push_back({value, value, {}, {}});
            say(" *** detected begin of block '" + currentFunction_);
        } else if (name == ".eb" && !openBlocks_.empty()) {
            Block block = std::move(openBlocks_.back());
            openBlocks_.pop_back();
            block.end = value;
            if (!openBlocks_.empty()) {
                openBlocks_.back().blocks.push_back(std::move(block));
            } else if (!openFunctions_.empty()) {
                say(" *** ab in die Funktionsliste");
                openFunctions_.back().blocks.push_back(std::move(block));
            }
            say(" *** detected end of block '");
            say("*** block end address: " + std::to_string(value));
        }
        return true;
    case kClassRegister:
    case kClassRegisterParameter: {
        const bool parameter = storageClass == kClassRegisterParameter;
        addVariable({name, parameter ? Variable::kRegisterParameter : Variable::kRegister, value >> 16, type});
        say(std::string("*** detected register") + (parameter ? " parameter" : "") + "variable, name = " + name +
            index);
        return true;
    }
    case kClassAutomatic:
        addVariable({name, Variable::kStack, static_cast<std::int32_t>(value), type});
        say("*** detected auto(stack) variable, name = " + name + index);
        return true;
    default:
        break;
    }
    static const std::pair<std::uint8_t, const char*> kNoted[] = {
        {5, "*** detected external definition, name = "},
        {6, "*** detected label, name = "},
        {7, "*** detected undefined label, name = "},
        {8, "*** detected member of structure, name = "},
        {9, "*** detected function argument, name = "},
        {11, "*** detected union, name = "},
        {13, "*** detected typedef argument, name = "},
        {14, "*** detected undefined static, name = "},
        {16, "*** detected enum, name = "},
        {18, "*** detected bit field, name = "},
        {102, "*** detected end of struct, name = "},
        {105, "*** detected duplicate tag, name = "},
        {106, "*** detected special storage class for EXTERNAL = "},
        {107, "*** detected shadow symbol = "},
        {108, "*** detected register set, name = "},
        {255, "*** detected physical end of function "},
    };
    for (auto [code, text] : kNoted) {
        if (code == storageClass) {
            say(text + name + index);
            return true;
        }
    }
    char details[160];
    std::snprintf(details, sizeof details, " nvalue=0x%x ntype =0x%x numaux=%d sclass= %d scnum=%d currentPos=0x%x",
                  value, type, static_cast<int>(auxCount), storageClass, section, position);
    say("^^^ Symbol Entry name: " + name + details);
    say("^^^ unhandled aux entry");
    return false;
}

void COFFDebugSymbolsDB::ModuleParser::addVariables(DWARFInfoDB& dwarf, DebugInfoDB::DWARFInfoTreeNode& function,
                                                    const std::vector<Variable>& list, std::uint32_t start,
                                                    std::uint32_t end) {
    for (const Variable& variable : list) {
        auto* node =
            static_cast<DebugInfoDB::TreeNode_DW_TAG_variable*>(dwarf.CreateNode(kTagVariable, kSyntheticOffset));
        node->synthetic = 1;
        node->name = dwarf.storeText(variable.name);
        node->type = variable.type <= kLastBaseType ? baseTypes_[variable.type] : nullptr;
        std::vector<std::uint8_t> expression;
        if (variable.kind == Variable::kStack) {
            expression.push_back(kOpFbreg);
            appendSleb(expression, variable.value);
        } else {
            expression.push_back(kOpRegx);
            appendUleb(expression, static_cast<std::uint64_t>(variable.value));
        }
        const auto length = static_cast<std::uint32_t>(expression.size());
        node->location.push_back({start, end, 0, 0, dwarf.storeBytes(std::move(expression)), length});
        function.AddChild(node);
    }
}

void COFFDebugSymbolsDB::ModuleParser::addBlocks(DWARFInfoDB& dwarf, DebugInfoDB::DWARFInfoTreeNode& function,
                                                 const std::vector<Block>& blocks) {
    std::vector<const Block*> work;
    for (const Block& block : blocks) {
        work.push_back(&block);
    }
    while (!work.empty()) {
        const Block* block = work.back();
        work.pop_back();
        addVariables(dwarf, function, block->variables, block->start, block->end);
        for (const Block& inner : block->blocks) {
            work.push_back(&inner);
        }
    }
}

void COFFDebugSymbolsDB::ModuleParser::build(DWARFInfoDB& dwarf) {
    DebugInfoDB::DWARFInfoTreeNode* unit = dwarf.CreateNode(kTagCompileUnit, kSyntheticOffset);
    unit->synthetic = 1;
    unit->name = dwarf.storeText(fileName_);
    for (std::uint32_t number = 0; number <= kLastBaseType; ++number) {
        auto* base =
            static_cast<DebugInfoDB::TreeNode_DW_TAG_base_type*>(dwarf.CreateNode(kTagBaseType, kSyntheticOffset));
        base->synthetic = 1;
        base->name = kBasicTypes[number].name;
        base->byteSize = kBasicTypes[number].size;
        base->encoding = kBasicTypes[number].encoding;
        baseTypes_.push_back(base);
        unit->AddChild(base);
    }
    DebugInfoDB::RangeList unitRange;
    for (const Function& function : functions_) {
        auto* node =
            static_cast<DebugInfoDB::TreeNode_DW_TAG_subprogram*>(dwarf.CreateNode(kTagSubprogram, kSyntheticOffset));
        node->synthetic = 1;
        node->name = dwarf.storeText(function.name);
        node->SetRanges({{function.start, function.end, 0, 0}});
        const std::uint8_t* frameBase = dwarf.storeBytes({static_cast<std::uint8_t>(kOpBreg0 + frameBaseRegister_)});
        node->frameBase.push_back({function.start, function.end, 0, 0, frameBase, 1});
        if (unitRange.empty()) {
            unitRange.push_back({function.start, function.end, 0, 0});
        } else {
            unitRange[0].low = std::min<std::uint64_t>(unitRange[0].low, function.start);
            unitRange[0].high = std::max<std::uint64_t>(unitRange[0].high, function.end);
        }
        addVariables(dwarf, *node, function.variables, function.start, function.end);
        addBlocks(dwarf, *node, function.blocks);
        unit->AddChild(node);
    }
    unit->SetRanges(std::move(unitRange));
    for (const Variable& global : globals_) {
        auto* node =
            static_cast<DebugInfoDB::TreeNode_DW_TAG_variable*>(dwarf.CreateNode(kTagVariable, kSyntheticOffset));
        node->synthetic = 1;
        node->name = dwarf.storeText(global.name);
        node->type = global.type <= kLastBaseType ? baseTypes_[global.type] : nullptr;
        const auto address = static_cast<std::uint32_t>(global.value);
        std::vector<std::uint8_t> expression{kOpAddr};
        for (int i = 0; i < 4; ++i) {
            expression.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
        }
        node->location.push_back({0, ~std::uint64_t{0}, 0, 0, dwarf.storeBytes(std::move(expression)), 5});
        unit->AddChild(node);
    }
    dwarf.root().AddChild(unit);
}

void COFFDebugSymbolsDB::ModuleParser::run(COFFDebugSymbolsDB& db, bool bigEndian, DWARFInfoDB& dwarf) {
    say("*** Adding new file section: ");
    const std::string_view table = db.symbols_;
    std::size_t position = 0;
    while (table.size() - position >= kEntrySize) {
        const std::size_t auxCount = static_cast<std::uint8_t>(table[position + 16]);
        // An entry whose auxiliary entries do not fit ends the module.
        if ((table.size() - position) / kEntrySize < 1 + auxCount) {
            break;
        }
        if (!entry(db, table.substr(position, kEntrySize * (1 + auxCount)), static_cast<std::uint32_t>(position),
                   auxCount, bigEndian)) {
            break;
        }
        for (std::size_t left = auxCount; left > 0; --left) {
            say("%%%%%%%%%%%%% numaux=" + std::to_string(left));
        }
        position += kEntrySize * (1 + auxCount);
    }
    build(dwarf);
}

COFFDebugSymbolsDB::COFFDebugSymbolsDB() = default;
COFFDebugSymbolsDB::~COFFDebugSymbolsDB() = default;

void COFFDebugSymbolsDB::SetSymbols(const std::uint8_t* data, std::uint32_t size) {
    symbols_.assign(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
}

void COFFDebugSymbolsDB::SetStrings(const std::uint8_t* data, std::uint32_t size) {
    strings_.assign(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
}

void COFFDebugSymbolsDB::BuildDWARFInfo(bool bigEndian, std::string& fileName, DWARFInfoDB* dwarf) {
    auto say = [this](const std::string& text) {
        if (verbose) {
            std::printf("%s\n", text.c_str());
        }
    };
    if (dwarf == nullptr) {
        say("no dwarf info pointer available, exiting");
        return;
    }
    say("DWARF info created, going ahead");
    if (!symbols_.empty() && !strings_.empty()) {
        char size[16];
        std::snprintf(size, sizeof size, "%x", static_cast<unsigned>(symbols_.size()));
        say(std::string("^^^ Loading COFF Debug Symbols with BigEndian=") + (bigEndian ? "1" : "0") + " and size=0x" +
            size);
    }
    if (symbols_.size() < kEntrySize) {
        return;
    }
    if (static_cast<std::uint8_t>(symbols_[17]) != kClassFile) {
        say("Reading COFF file returned an error, 'file' entry not where it was expected");
        return;
    }
    parsers_.push_back(std::make_unique<ModuleParser>(verbose != 0, frameBaseRegister));
    parsers_.back()->run(*this, bigEndian, *dwarf);
    fileName = parsers_.back()->fileName();
    say("####### filename module detected:" + fileName);
}
