#include <algorithm>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/DovVEPUTargetImpl.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/TargetReport.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "support/util/StringUtils.h"

// The model's description of itself: register groups, registers, bit fields, memory spaces and blocks, parameters and
// disassembly modes. Each object is numbered by the count of its kind made before it. Errors in the description are
// reported and never undo earlier calls.

namespace dov {

namespace {

constexpr uint32_t kNoDwarf = nubix::VEPU_NO_DWARF_INDEX;
constexpr uint16_t kNoParentBlock = 0xFFFF;

uint32_t registerAttribute(dov_debug_access_type access) {
    switch (access) {
    case DOV_DEBUG_ACCESS_READ_ONLY:
        return nubix::VEPU_REG_READ_ONLY;
    case DOV_DEBUG_ACCESS_WRITE_ONLY:
        return nubix::VEPU_REG_WRITE_ONLY;
    default:
        return nubix::VEPU_REG_READ_WRITE;
    }
}

uint32_t blockAccess(dov_debug_access_type access) {
    switch (access) {
    case DOV_DEBUG_ACCESS_READ_ONLY:
        return nubix::VEPU_MEM_ReadOnly;
    case DOV_DEBUG_ACCESS_WRITE_ONLY:
        return nubix::VEPU_MEM_WriteOnly;
    default:
        return nubix::VEPU_MEM_ReadWrite;
    }
}

std::string quoted(const std::string& text) {
    return hx::quoteCString(text);
}

}  // namespace

nubix::VEPURegInfo_t& DovVEPUTargetImpl::makeRegister(const std::string& name, const std::string& description,
                                                      uint32_t bitsWide) {
    Register& reg = m_registers.emplace_back();
    nubix::copyToField(reg.info.name, name);
    nubix::copyToField(reg.info.description, description);
    reg.info.regNumber = static_cast<uint32_t>(m_registers.size() - 1);
    reg.info.bitsWide = bitsWide;
    reg.info.details.type = nubix::VEPU_REGTYPE_Simple;
    reg.info.display = nubix::VEPU_REGTYPE_HEX;
    reg.info.dwarfIndex = kNoDwarf;
    return reg.info;
}

void DovVEPUTargetImpl::addToGroup(uint32_t group, uint32_t reg) {
    m_group_members[group].push_back(reg);
    m_groups[group].numRegsInGroup = static_cast<uint32_t>(m_group_members[group].size());
}

uint32_t DovVEPUTargetImpl::makePseudoRegister(const char* name, const char* description, uint32_t bitsWide,
                                               uint32_t attribute) {
    nubix::VEPURegInfo_t& info = makeRegister(name, description, bitsWide);
    info.attribute = attribute;
    addToGroup(0, info.regNumber);
    return info.regNumber;
}

const DovVEPUTargetImpl::Register* DovVEPUTargetImpl::findRegister(uint32_t reg) const {
    return reg < m_registers.size() ? &m_registers[reg] : nullptr;
}

const DovVEPUTargetImpl::Space* DovVEPUTargetImpl::findSpace(uint32_t space) const {
    return space < m_spaces.size() ? &m_spaces[space] : nullptr;
}

const nubix::VEPUMemBlockInfo_t* DovVEPUTargetImpl::findBlock(const Space& space, uint64_t address) const {
    auto it = space.blocksByEnd.lower_bound(address);
    if (it == space.blocksByEnd.end()) {
        return nullptr;
    }
    const nubix::VEPUMemBlockInfo_t& block = m_blocks[it->second];
    return block.startAddr <= address ? &block : nullptr;
}

uint32_t DovVEPUTargetImpl::addGroup(const std::string& name, const std::string& description) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "add_group(%s)", quoted(name).c_str());
    nubix::VEPURegGroup_t& group = m_groups.emplace_back();
    group.groupID = static_cast<uint32_t>(m_groups.size() - 1);
    nubix::copyToField(group.name, name);
    nubix::copyToField(group.description, description);
    m_group_members.emplace_back();
    m_curr_group = group.groupID;
    m_has_curr_group = true;
    return group.groupID;
}

uint32_t DovVEPUTargetImpl::currentGroup() const {
    return m_has_curr_group ? m_curr_group : 0;
}

uint32_t DovVEPUTargetImpl::addRegister(const std::string& name, const std::string& description, uint32_t bitsWide,
                                        dov_debug_access_type access) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "add_register(%s)", quoted(name).c_str());
    if (name == "ExtendedTargetFeatures" || name == "PC_MEMSPACE" || name == "HALT_CORE") {
        warning("register name %s reserved", quoted(name).c_str());
    }
    nubix::VEPURegInfo_t& info = makeRegister(name, description, bitsWide);
    info.attribute = registerAttribute(access);
    const uint32_t number = info.regNumber;
    m_curr_register = number;
    m_has_curr_register = true;
    if (!m_has_curr_group) {
        addGroup(std::string(nubix::fieldText(m_features.targetName)), "");
    }
    addToGroup(m_curr_group, number);
    return number;
}

uint32_t DovVEPUTargetImpl::currentRegister() const {
    return m_has_curr_register ? m_curr_register : 0;
}

void DovVEPUTargetImpl::registerIsCompound(uint32_t reg) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "register_is_compound(%u)", reg);
    if (reg >= m_registers.size()) {
        error("register %u not found", reg);
        return;
    }
    m_registers[reg].info.details.type = nubix::VEPU_REGTYPE_Compound;
}

uint32_t DovVEPUTargetImpl::addBitfield(uint32_t parent, const std::string& name, const std::string& description,
                                        uint32_t lsbOffset, uint32_t bitsWide) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "add_bitfield(%u, %s)", parent, quoted(name).c_str());
    if (parent >= m_registers.size()) {
        error("parent register %u not found", parent);
        return 0;
    }
    if (m_registers[parent].info.details.type != nubix::VEPU_REGTYPE_Compound) {
        error("register %u not compound", parent);
    }
    if (!m_has_curr_group) {
        // A bit field without a group to join would be listed nowhere.
        error("no current group");
        return 0;
    }
    const auto& members = m_group_members[m_curr_group];
    if (std::find(members.begin(), members.end(), parent) == members.end()) {
        error("parent register %u not in current group", parent);
    }
    m_registers[parent].info.details.count += 1;
    const uint32_t attribute = m_registers[parent].info.attribute;
    nubix::VEPURegInfo_t& info = makeRegister(name, description, bitsWide);
    info.lsbOffset = lsbOffset;
    info.attribute = attribute;
    const uint32_t number = info.regNumber;
    m_registers[number].parent = parent;
    m_registers[parent].bitfields.push_back(number);
    m_curr_register = number;
    m_has_curr_register = true;
    addToGroup(m_curr_group, number);
    return number;
}

void DovVEPUTargetImpl::registerHasSymbols(uint32_t reg, uint32_t count, const char** symbols) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "register_has_symbols(%u, %u, %p)", reg, count,
                    static_cast<const void*>(symbols));
    if (reg >= m_registers.size()) {
        error("register %u not found", reg);
        return;
    }
    nubix::VEPURegInfo_t& info = m_registers[reg].info;
    info.display = nubix::VEPU_REGTYPE_SYMBOL;
    // A null table counts as none.
    info.numSymbols = symbols != nullptr ? count : 0;
    info.symbols = symbols;
}

void DovVEPUTargetImpl::registerIsPc(uint32_t reg) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "register_is_pc(%u)", reg);
    if (reg >= m_registers.size()) {
        error("register %u not found", reg);
        return;
    }
    if (m_features.nPCRegNum != nubix::VEPU_NO_PC_REGISTER) {
        error("PC register exists");
    }
    m_registers[reg].info.display = nubix::VEPU_REGTYPE_PC;
    m_target_info.executesSoftware = 1;
    m_features.nPCRegNum = reg;
    if (!m_has_pc_memspace_reg) {
        m_pc_memspace_reg = makePseudoRegister("PC_MEMSPACE", "VEPU memory space id of current PC and current SP", 32,
                                               nubix::VEPU_REG_READ_ONLY);
        m_has_pc_memspace_reg = true;
    }
    for (const char* key :
         {"PC_MEMSPACE_REGNUM", "STACK_MEMSPACE_REGNUM", "LOCALVAR_MEMSPACE_REGNUM", "GLOBAL_MEMSPACE_REGNUM"}) {
        addToExtendedTargetFeatures(m_pc_memspace_reg, key);
    }
}

void DovVEPUTargetImpl::addToExtendedTargetFeatures(uint32_t reg, const char* key) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "add_to_extended_target_features(%u, %s)", reg,
                    quoted(key).c_str());
    if (reg >= m_registers.size()) {
        error("register %u not found", reg);
        return;
    }
    if (!m_extended_features.empty()) {
        m_extended_features += ':';
    }
    m_extended_features += key;
    m_extended_features += '=';
    m_extended_features += std::to_string(reg);
}

void DovVEPUTargetImpl::registerIsInGroup(uint32_t reg, uint32_t group) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "register_is_in_group(%u, %u)", reg, group);
    if (reg >= m_registers.size()) {
        error("register %u not found", reg);
        return;
    }
    if (group >= m_groups.size()) {
        error("register group %u not found", group);
        return;
    }
    const auto& members = m_group_members[group];
    if (std::find(members.begin(), members.end(), reg) != members.end()) {
        warning("register %u already in group %u", reg, group);
        return;
    }
    addToGroup(group, reg);
}

uint32_t DovVEPUTargetImpl::addSpace(const std::string& name, const std::string& description, uint32_t bitsPerMau,
                                     uint64_t maxAddress, uint64_t minAddress, bool isProgramMemory,
                                     bool isVirtualMemory, unsigned char endianness) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "add_space(%s)", quoted(name).c_str());
    Space& space = m_spaces.emplace_back();
    nubix::VEPUMemSpaceInfo_t& info = space.info;
    nubix::copyToField(info.memSpaceName, name);
    nubix::copyToField(info.description, description);
    info.memSpaceId = static_cast<uint32_t>(m_spaces.size() - 1);
    info.bitsPerMau = bitsPerMau;
    info.maxAddress = maxAddress;
    info.minAddress = minAddress;
    info.isProgramMemory = isProgramMemory ? 1 : 0;
    info.isVirtualMemory = isVirtualMemory ? 1 : 0;
    info.endianness = endianness;
    info.dwarfMemSpaceId = nubix::VEPU_NO_DWARF_MEMSPACE;
    m_curr_space = info.memSpaceId;
    m_has_curr_space = true;
    if (isProgramMemory && isVirtualMemory) {
        m_pc_is_virtual = true;
    }
    return info.memSpaceId;
}

uint32_t DovVEPUTargetImpl::addBlock(const std::string& name, const std::string& description, uint64_t start,
                                     uint64_t end, dov_debug_access_type access) {
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "add_block(%s)", quoted(name).c_str());
    if (!m_has_curr_space) {
        addSpace(std::string(nubix::fieldText(m_features.targetName)), "", 8, UINT64_MAX, 0, false, false, 0);
    }
    Space& space = m_spaces[m_curr_space];
    const std::string spaceName(nubix::fieldText(space.info.memSpaceName));
    const auto llx = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    if (start > end) {
        error("block %s start address 0x%llx greater than end address 0x%llx", quoted(name).c_str(), llx(start),
              llx(end));
    }
    if (start < space.info.minAddress || end > space.info.maxAddress) {
        error("block %s [0x%llx - 0x%llx] falls outside of space %s [0x%llx - 0x%llx]", quoted(name).c_str(),
              llx(start), llx(end), quoted(spaceName).c_str(), llx(space.info.minAddress), llx(space.info.maxAddress));
    }
    if (auto it = space.blocksByEnd.lower_bound(start); it != space.blocksByEnd.end()) {
        const nubix::VEPUMemBlockInfo_t& other = m_blocks[it->second];
        if (other.startAddr <= start) {
            error("block %s start address 0x%llx overlaps with block %s [0x%llx - 0x%llx]", quoted(name).c_str(),
                  llx(start), quoted(std::string(nubix::fieldText(other.name))).c_str(), llx(other.startAddr),
                  llx(other.endAddr));
        }
    }
    if (auto it = space.blocksByEnd.lower_bound(end); it != space.blocksByEnd.end()) {
        const nubix::VEPUMemBlockInfo_t& other = m_blocks[it->second];
        if (other.startAddr <= end) {
            error("block %s end address 0x%llx overlaps with block %s [0x%llx - 0x%llx]", quoted(name).c_str(),
                  llx(end), quoted(std::string(nubix::fieldText(other.name))).c_str(), llx(other.startAddr),
                  llx(other.endAddr));
        }
    }
    nubix::VEPUMemBlockInfo_t& block = m_blocks.emplace_back();
    const uint32_t number = static_cast<uint32_t>(m_blocks.size() - 1);
    nubix::copyToField(block.name, name);
    nubix::copyToField(block.description, description);
    block.id = static_cast<uint16_t>(number);
    block.parentID = kNoParentBlock;
    block.startAddr = start;
    block.endAddr = end;
    block.readWrite = blockAccess(access);
    for (uint32_t i = 0, multiple = 1; i < 4; ++i, multiple *= 2) {
        block.supportedMultiplesOfMAU[i] = multiple;
    }
    // A block that ends where another does stays out of the space's map.
    space.blocksByEnd.emplace(end, number);
    space.info.nrMemBlocks += 1;
    return number;
}

uint32_t DovVEPUTargetImpl::addParam(const std::string& name, const std::string& description,
                                     dov_debug_param_value_type type, bool isRunTime, int64_t minValue,
                                     int64_t maxValue, int64_t defaultValue, const char* defaultText) {
    const std::string text = defaultText != nullptr ? defaultText : "";
    DOV_DEBUG_TRACE(reports(), kTargetId, kTargetFile, "add_param(%s, %s, %lld, %lld, %lld, %s)", quoted(name).c_str(),
                    isRunTime ? "run-time" : "init-time", static_cast<long long>(minValue),
                    static_cast<long long>(maxValue), static_cast<long long>(defaultValue), quoted(text).c_str());
    nubix::VEPUParameterInfo_t& param = m_params.emplace_back();
    param.id = static_cast<uint32_t>(m_params.size() - 1);
    nubix::copyToField(param.name, name);
    param.dataType = type <= DOV_DEBUG_PARAM_INT ? static_cast<uint32_t>(type) : nubix::VEPU_PARAM_INVALID;
    nubix::copyToField(param.description, description);
    param.isRunTime = isRunTime ? 1 : 0;
    param.minValue = minValue;
    param.maxValue = maxValue;
    param.defaultValue = defaultValue;
    nubix::copyToField(param.defaultString, text);
    m_param_by_name[name] = param.id;
    return param.id;
}

void DovVEPUTargetImpl::addMode(uint32_t mode, const std::string& name) {
    m_disass_modes.emplace_back(mode, name);
}

}  // namespace dov
