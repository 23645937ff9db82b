#include "loader/ElfDebugInfo.h"

#include <cstdio>

#include "loader/ObjectLoader.h"
#include "loader/ObjectLoaderInterface.h"
#include "loader/debuginfo/COFFDebugSymbolsDB.h"
#include "loader/debuginfo/DWARFCallFrameInfoDB.h"
#include "loader/debuginfo/DWARFInfoDB.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/debuginfo/LineInfoDB.h"

namespace {

constexpr std::uint32_t kSttFunc = 2;
constexpr std::uint32_t kSttSection = 3;
constexpr std::uint32_t kSttFile = 4;
constexpr std::uint32_t kBindLocal = 0;
constexpr std::uint32_t kBindGlobal = 1;
constexpr std::uint32_t kBindWeak = 2;
constexpr std::uint16_t kMachineZyn = 40;
constexpr std::int64_t kMaxShift = ObjectLoaderFormatSpecificLoaderELFType::Parameters::kMaxExtLineShift;
constexpr const char* kShiftSymbol = "debug_line_ext_shift_value__";

const std::uint8_t* bytes(const std::string* data) {
    return data != nullptr ? reinterpret_cast<const std::uint8_t*>(data->data()) : nullptr;
}
std::uint32_t size32(const std::string* data) {
    return data != nullptr ? static_cast<std::uint32_t>(data->size()) : 0;
}

}  // namespace

ElfDebugInfo::ElfDebugInfo(const ObjectLoaderFormatSpecificLoaderELFType::Parameters& parameters, ObjectLoader* owner,
                           bool verbose)
    : parameters_(parameters), owner_(owner), verbose_(verbose) {}

ElfDebugInfo::~ElfDebugInfo() {
    // A COFF database made for an attached root goes with this load; the root must not keep pointing at it.
    if (root_ != nullptr && ownedCoff_ != nullptr && root_->coffSymbols == ownedCoff_.get()) {
        root_->coffSymbols = nullptr;
    }
}

void ElfDebugInfo::trace(const char* text) const {
    if (verbose_) {
        std::fputs(text, stdout);
    }
}

void ElfDebugInfo::begin(std::uint16_t machine, bool bigEndian, bool is64) {
    machine_ = machine;
    bigEndian_ = bigEndian;
    addressSize_ = is64 ? 8 : 4;
    root_ = owner_ != nullptr ? owner_->debugInfoRoot() : nullptr;
    if (root_ != nullptr) {
        trace("debug info already present in loader\n");
    } else {
        trace("creating dummy debug info\n");
        if (parameters_.putLineInfoIntoSimulator) {
            ownedLineInfo_ = std::make_unique<LineInfoDB>();
            ownedCoff_ = std::make_unique<COFFDebugSymbolsDB>();
            trace("creating temp Coff Symbols -- success\n");
        }
        ownedRoot_ = std::make_unique<DebugInfoDB::DebugInfoRoot>(ownedLineInfo_.get(), ownedCoff_.get(), nullptr,
                                                                  nullptr, nullptr);
        root_ = ownedRoot_.get();
    }
    root_->machine = machine;
    root_->bigEndian = bigEndian ? 1 : 0;
    root_->headerValid = 1;
}

bool ElfDebugInfo::wants(std::string_view name) const {
    if (name == "dbg_syms" || name == "dbg_strs" || name == "dbg_line") {
        return root_->lineInfo != nullptr || root_->dwarfInfo != nullptr || root_->coffSymbols != nullptr;
    }
    if (name == ".debug_line" || name == ".debug_line_ext" || name == ".line") {
        return root_->lineInfo != nullptr;
    }
    if (name == ".debug_frame") {
        return root_->callFrameInfo != nullptr;
    }
    if (name == ".debug_info" || name == ".debug_abbrev" || name == ".debug_loc" || name == ".debug_str" ||
        name == ".debug_ranges") {
        return root_->dwarfInfo != nullptr || root_->lineInfo != nullptr;
    }
    return false;
}

void ElfDebugInfo::section(const std::string& name, const std::string* data) {
    found_.insert(name);
    if (data == nullptr) {
        return;
    }
    if (name == "dbg_syms" || name == "dbg_strs" || name == "dbg_line") {
        trace(name == "dbg_syms"   ? "ELF loader: \tloading COFF Debug Symbols\n"
              : name == "dbg_strs" ? "ELF loader: \tloading COFF Debug Info: Strings\n"
                                   : "ELF loader: \tloading COFF Debug Line Info\n");
        if (root_->coffSymbols == nullptr) {
            ownedCoff_ = std::make_unique<COFFDebugSymbolsDB>();
            root_->coffSymbols = ownedCoff_.get();
        }
        root_->coffSymbols->hasCOFFData = 1;
        sections_[name] = *data;
        return;
    }
    if (name == ".debug_frame") {
        trace("ELF loader: \tloading DWARF/.debug_frame call frame info\n");
        root_->callFrameInfo->LoadDWARF(bytes(data), size32(data), bigEndian_, addressSize_);
        return;
    }
    if (name == ".line") {
        trace("ELF loader: \tloading COFF LineInfo\n");
    } else if (verbose_) {
        const bool lineProgram = name == ".debug_line" || name == ".debug_line_ext";
        std::printf("ELF loader: \tloading DWARF/%s %s\n", name.c_str(), lineProgram ? "info" : "debug info");
    }
    sections_[name] = *data;
}

const std::string* ElfDebugInfo::kept(const char* name) const {
    auto found = sections_.find(name);
    return found != sections_.end() ? &found->second : nullptr;
}

void ElfDebugInfo::symbol(std::uint64_t number, const std::string& name, std::uint64_t value, std::uint64_t size,
                          std::uint32_t type, std::uint32_t binding) {
    if (type == kSttFile && hasLineSection_) {
        if (verbose_) {
            std::printf(
                "ELF loader: pushing FILE symbol for COFF .line section into DebugLineInfo (name=%s, index=%d);\n",
                name.c_str(), static_cast<int>(number));
        }
        if (root_->lineInfo != nullptr) {
            root_->lineInfo->SetSourceFileIndex(name, static_cast<std::int64_t>(number));
        }
    }
    if (type == kSttSection && root_->symbolLists != nullptr) {
        root_->symbolLists->AddSection(SymbolInfo(name, value, value + size, 0));
    }
    if (type == kSttFunc && root_->symbolLists != nullptr) {
        if (binding == kBindGlobal) {
            root_->symbolLists->AddFunction(SymbolInfo(name, value, value + size, 0));
        } else if (binding == kBindLocal && parameters_.loadLocalFunctionsForFunctionInfo) {
            root_->symbolLists->AddFunction(SymbolInfo(parameters_.localFunctionPrefix + name, value, value + size, 0));
        } else if (binding == kBindWeak && parameters_.loadWeakFunctionsForFunctionInfo) {
            root_->symbolLists->AddFunction(SymbolInfo(parameters_.weakFunctionPrefix + name, value, value + size, 0));
        }
    }
    if (name == kShiftSymbol) {
        shift_ = static_cast<std::int64_t>(value);
    }
}

void ElfDebugInfo::loadLineTable(ObjectLoaderRawInterface& sink) {
    LineInfoDB& table = *root_->lineInfo;
    const std::int64_t shift = shift_.value_or(0);
    if (verbose_) {
        std::printf("ELF loader: debug_line_ext_shift_value__=%d tryToLoadExtLineInfo=%d\n", static_cast<int>(shift),
                    static_cast<int>(parameters_.tryToLoadExtLineInfo));
    }
    const std::string* info = kept(".debug_info");
    const std::string* abbrev = kept(".debug_abbrev");
    const std::string* loc = kept(".debug_loc");
    const std::string* str = kept(".debug_str");
    const std::string* ranges = kept(".debug_ranges");
    auto loadDwarf = [&](const std::string* line) {
        table.LoadDWARF(bytes(line), size32(line), bytes(info), size32(info), bytes(abbrev), size32(abbrev), bytes(loc),
                        size32(loc), bytes(str), size32(str), bytes(ranges), size32(ranges), bigEndian_, addressSize_);
    };
    auto clearShifted = [&] {
        trace("ELF loader: clearing LineInfo because extendedAddressShift is different\n");
        table.Clear();
    };
    const std::string* lineExt = kept(".debug_line_ext");
    const std::string* line = kept(".debug_line");
    const bool coffLine = found_.count("dbg_line") != 0;
    // Only a shift of 0 to 63 bits can select the extended line table; any other value is no shift at all. Without
    // the symbol the shift is 0.
    if (shift >= 0 && shift <= kMaxShift && shift == parameters_.tryToLoadExtLineInfo && lineExt != nullptr) {
        if (table.extendedAddressShift != static_cast<std::uint32_t>(shift)) {
            clearShifted();
        }
        if (verbose_) {
            std::printf("ELF loader: pushing DWARF extended LineInfo into DebugInfoDB (extendedAddressShift=%d)\n",
                        static_cast<int>(shift));
        }
        loadDwarf(lineExt);
        table.extendedAddressShift = static_cast<std::uint32_t>(shift);
    } else if (!coffLine && line != nullptr) {
        if (table.extendedAddressShift != 0) {
            clearShifted();
        }
        trace("ELF loader: pushing DWARF LineInfo into DebugInfoDB\n");
        loadDwarf(line);
    } else if (const std::string* coffLines = kept("dbg_line"); coffLines != nullptr) {
        trace("ELF loader: pushing COFF line info into DebugInfoDB\n");
        static const std::vector<COFFSourceFile> kNoFiles;
        const std::string* symbols = kept("dbg_syms");
        table.LoadCOFFLine(bytes(coffLines), size32(coffLines), bytes(symbols), size32(symbols), bigEndian_, {},
                           root_->coffSymbols != nullptr ? root_->coffSymbols->sourceFiles() : kNoFiles);
    }
    if (const std::string* coff = kept(".line"); coff != nullptr) {
        if (table.extendedAddressShift != 0) {
            clearShifted();
        }
        trace("ELF loader: pushing COFF LineInfo into DebugInfoDB\n");
        table.LoadCOFF(bytes(coff), size32(coff), bigEndian_);
    }
    if (!parameters_.putLineInfoIntoSimulator) {
        return;
    }
    trace("ELF loader: pushing LineInfo into simulator\n");
    table.Sort();
    const unsigned lineShift = table.extendedAddressShift;
    for (const LineInfoRecord& record : table.records()) {
        sink.putSourceReference(lineShift < 64 ? record.address >> lineShift : 0, nullptr,
                                table.GetSourceFileName(record.file).c_str(), record.line);
    }
}

void ElfDebugInfo::loadCoffSymbols() {
    COFFDebugSymbolsDB* coff = root_->coffSymbols;
    const std::string* symbols = kept("dbg_syms");
    const std::string* strings = kept("dbg_strs");
    if (coff == nullptr || symbols == nullptr || strings == nullptr) {
        return;
    }
    coff->verbose = verbose_ ? 1 : 0;
    coff->SetSymbols(bytes(symbols), size32(symbols));
    coff->SetStrings(bytes(strings), size32(strings));
    if (root_->dwarfInfo != nullptr) {
        coff->frameBaseRegister = root_->frameBaseRegister;
        std::string fileName;
        coff->BuildDWARFInfo(bigEndian_, fileName, root_->dwarfInfo);
    }
}

void ElfDebugInfo::finish(ObjectLoaderRawInterface& sink) {
    loadCoffSymbols();
    if (root_->lineInfo != nullptr) {
        loadLineTable(sink);
    }
    const std::string* info = kept(".debug_info");
    const std::string* abbrev = kept(".debug_abbrev");
    const bool coffData = root_->coffSymbols != nullptr && root_->coffSymbols->hasCOFFData != 0;
    if (info != nullptr && abbrev != nullptr && root_->dwarfInfo != nullptr && parameters_.loadDWARFDebugInfo &&
        !coffData) {
        trace("ELF loader: pushing DWARF debug info into DebugInfoDB\n");
        root_->dwarfInfo->SetVerbose(verbose_);
        const std::string* loc = kept(".debug_loc");
        const std::string* str = kept(".debug_str");
        const std::string* ranges = kept(".debug_ranges");
        root_->dwarfInfo->LoadDWARF(bytes(info), size32(info), bytes(abbrev), size32(abbrev), bytes(loc), size32(loc),
                                    bytes(str), size32(str), bytes(ranges), size32(ranges), bigEndian_, addressSize_);
    }
    if (machine_ == kMachineZyn && root_->symbolLists != nullptr) {
        trace("ELF loader: machine type is ZYN: adjusting quill functions\n");
        root_->symbolLists->AdjustQuillFunctions();
    }
}
