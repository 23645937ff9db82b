#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/dov_vepu_target.h"
#include "TestEngine.h"

// A host program built against an earlier release calls the exported target interface by the position of each
// operation in its virtual table, so the positions are part of the interface: the destructor first, then the
// operations in their fixed order. These tests read the positions as the compiler lays them out, in the virtual
// table ABI of gcc and clang (also for MinGW), where a virtual destructor takes the first two entries.
namespace dov::test {
namespace {

constexpr size_t kDestructorEntries = 2;

// The virtual table entry that a pointer to a virtual member function names.
template <class Member>
size_t entryOf(Member member) {
    struct Representation {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    };
    static_assert(sizeof(Member) == sizeof(Representation));
    Representation r{};
    std::memcpy(&r, &member, sizeof r);
#if defined(__arm__) || defined(__aarch64__)
    // The ARM variant marks a virtual member in the adjustment and keeps the byte offset as it is.
    EXPECT_EQ(r.adjustment & 1, 1) << "not a virtual member";
    return r.pointer / sizeof(void*);
#else
    // Elsewhere the pointer is one plus the byte offset.
    EXPECT_EQ(r.pointer % sizeof(void*), 1u) << "not a virtual member";
    return (r.pointer - 1) / sizeof(void*);
#endif
}

using If = dov_debug_target_if;

TEST(DebugTargetInterface, TheDestructorComesFirstAndTheOperationsKeepTheirOrder) {
    // Operation k (from 1) of the interface's fixed order, after the destructor's entries.
    const std::vector<size_t> entries = {
        entryOf(&If::get_target_name),
        entryOf(&If::get_instance_name),
        entryOf(&If::get_component_type),
        entryOf(&If::get_target_version),
        entryOf(&If::get_vepu),
        entryOf(&If::register_interface),
        entryOf(&If::set_registers_if),
        entryOf(&If::add_group),
        entryOf(&If::get_curr_group_id),
        entryOf(&If::add_register),
        entryOf(&If::get_curr_register_number),
        entryOf(&If::register_is_compound),
        entryOf(&If::add_bitfield),
        entryOf(&If::register_has_symbols),
        entryOf(&If::register_is_pc),
        entryOf(&If::register_is_sp),
        entryOf(&If::register_is_lr),
        entryOf(&If::register_is_status),
        entryOf(&If::register_is_in_group),
        entryOf(&If::register_bpt_check),
        entryOf(&If::has_register_bpt),
        entryOf(&If::set_memory_if),
        entryOf(&If::add_space),
        entryOf(&If::add_block),
        entryOf(&If::memory_bpt_check),
        entryOf(&If::has_memory_bpt),
        entryOf(&If::set_params_if),
        entryOf(&If::add_param),
        entryOf(&If::set_control_if),
        entryOf(&If::program_bpt_check),
        entryOf(&If::has_program_bpt),
        entryOf(&If::stop_acknowledge),
        entryOf(&If::step_acknowledge),
        entryOf(&If::reset_done),
        entryOf(&If::set_disass_if),
        entryOf(&If::add_mode),
    };
    for (size_t k = 1; k <= entries.size(); ++k) {
        EXPECT_EQ(entries[k - 1], kDestructorEntries + k - 1) << "operation " << k;
    }
}

TEST(DebugTargetInterface, AHostThatCallsByPositionReachesTheOperations) {
    // Where an operation is not where an earlier host expects it, the calls below would reach another one.
    constexpr size_t kGetVepu = 5, kAddGroup = 8, kGetCurrGroupId = 9;
    ASSERT_EQ(entryOf(&If::get_vepu), kDestructorEntries + kGetVepu - 1);
    ASSERT_EQ(entryOf(&If::add_group), kDestructorEntries + kAddGroup - 1);
    ASSERT_EQ(entryOf(&If::get_curr_group_id), kDestructorEntries + kGetCurrGroupId - 1);

    TestEngine engine;
    DebugLayer layer(engine);
    std::unique_ptr<dov_vepu_target> target;
    engine.onSimulationThread([&] { target = std::make_unique<dov_vepu_target>("Core", "sys.slots", "c", "1"); });
    If* iface = target.get();
    void* const* table = *reinterpret_cast<void* const* const*>(iface);
    auto at = [&](size_t operation) { return table[kDestructorEntries + operation - 1]; };

    using GetVepu = nubix::VEPU* (*)(const If*);
    using AddGroup = uint32_t (*)(If*, const std::string&, const std::string&);
    using GetCurrGroupId = uint32_t (*)(const If*);
    EXPECT_EQ(reinterpret_cast<GetVepu>(at(kGetVepu))(iface), target->get_vepu());
    uint32_t group = 0;
    engine.onSimulationThread([&] { group = reinterpret_cast<AddGroup>(at(kAddGroup))(iface, "Core", "core"); });
    EXPECT_NE(group, 0u);
    EXPECT_EQ(reinterpret_cast<GetCurrGroupId>(at(kGetCurrGroupId))(iface), group);
    engine.onSimulationThread([&] { target.reset(); });
}

}  // namespace
}  // namespace dov::test
