/*
 * Checks the core and its sparse memory directly, with no subsystem or debugger around them. Most
 * programs are assembled by hand from small encoder functions, stored at the RAM base by a Machine
 * and run under an instruction budget; the tests then compare the stop reason, registers, counters
 * and fault details. One test runs a firmware image read from disk instead. A program has to be in
 * RAM and the core reset to its entry before it runs. The memory tests use SparseMemory alone and
 * also count its pages, because the page count shows what an access allocated or gave back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Rv32Core.h"

namespace {

using rv32::Rv32Core;
using rv32::StopReason;

constexpr uint32_t kRamSize = 64u << 20;

// Encoders of the few formats the hand-written programs below use.
uint32_t iType(uint32_t opcode, uint32_t rd, uint32_t funct3, uint32_t rs1, int32_t imm) {
    // The mask drops the sign bits above the 12-bit field: -8 becomes 0xFF8, so addi x1, x0, -8
    // encodes as 0xFF800093. Without it a negative immediate would be wider than the field.
    // Callers keep the value within 12 bits, since higher bits are lost without notice.
    return (static_cast<uint32_t>(imm) & 0xFFFu) << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | opcode;
}
uint32_t rType(uint32_t funct7, uint32_t rs2, uint32_t rs1, uint32_t funct3, uint32_t rd) {
    // The arguments follow the word from its top bits down, the reverse of iType's order. funct7
    // tells apart operations that share a funct3, as 0x20 makes sub out of add.
    return funct7 << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | 0x33u;
}
uint32_t sType(uint32_t funct3, uint32_t rs1, uint32_t rs2, int32_t imm) {
    const auto v = static_cast<uint32_t>(imm) & 0xFFFu;
    // A store has no destination register, so its immediate is split: bits 11 to 5 go to the top
    // of the word and bits 4 to 0 take the place of rd. An offset of 0x25 puts 1 in the upper part
    // and 5 in the lower.
    return (v >> 5) << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | (v & 31u) << 7 | 0x23u;
}
uint32_t addi(uint32_t rd, uint32_t rs1, int32_t imm) {
    return iType(0x13, rd, 0, rs1, imm);
}
uint32_t lui(uint32_t rd, uint32_t upper) {
    // upper is the 20-bit field itself and not the final value: lui(6, 0x80001) leaves 0x80001000
    // in x6.
    return upper << 12 | rd << 7 | 0x37u;
}
constexpr uint32_t kEcall = 0x00000073u;

// The core's output callback holds a pointer to this object and appends to console. console is
// therefore declared before core, so that it outlives it, and a Machine must not be copied or
// moved.
struct Machine {
    std::string console;
    Rv32Core core{kRamSize, [this](uint8_t byte) { console.push_back(static_cast<char>(byte)); }};

    void load(const std::vector<uint32_t>& program) {
        for (size_t k = 0; k < program.size(); ++k) {
            const uint32_t word = program[k];
            // The bytes are split by shifts, lowest first, so the program lands in RAM
            // little-endian whatever the host's byte order: 0x00000073 becomes 73 00 00 00.
            const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                      static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
            ASSERT_TRUE(core.memory().write(Rv32Core::kRamBase + static_cast<uint32_t>(4 * k), bytes, 4));
        }
        // A failed write above returns from load alone, leaving the core without this reset while
        // the calling test goes on.
        core.reset(Rv32Core::kRamBase);
    }
};

// A file that cannot be opened yields an empty vector and no error, so the caller has to check for
// that.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Rv32Core, RunsTheFirmwareToItsExitAndTouchesOnlyThePagesItUses) {
    const std::vector<uint8_t> image = readFile(RV32_FIRMWARE_DIR "/hello.bin");
    ASSERT_FALSE(image.empty());
    Machine m;
    ASSERT_TRUE(m.core.memory().write(Rv32Core::kRamBase, image.data(), static_cast<uint32_t>(image.size())));
    m.core.reset(Rv32Core::kRamBase);

    // Both locals are captured by reference and must live as long as the core can call the
    // observer. The post-increment makes the first call alone record its PC.
    uint64_t observed = 0;
    uint32_t firstPc = 0;
    m.core.setInstructionObserver([&](uint32_t pc, uint32_t) {
        if (observed++ == 0) {
            firstPc = pc;
        }
    });
    // With the largest possible budget, only the program itself can end the run in practice.
    EXPECT_EQ(m.core.run(UINT64_MAX), StopReason::Exit);
    EXPECT_EQ(m.console, "Hello from RV32I\nfib(30) = 832040\nsum of squares 1..100 = 338350\n");
    EXPECT_EQ(m.core.exitStatus(), 0);
    EXPECT_EQ(firstPc, Rv32Core::kRamBase);
    // The observer is called once for each counted instruction, the final ecall included.
    EXPECT_EQ(observed, m.core.instructionCount());
    // The image, the data and the stack at the top of the first MiB: a handful of pages out of 64 MiB.
    EXPECT_LE(m.core.memory().pages().size(), 8u);
    // An exit is reported once. A later run executes nothing and answers Halted.
    EXPECT_EQ(m.core.run(10), StopReason::Halted);
}

TEST(Rv32Core, ComputesEdgeValuesOfTheBaseInstructions) {
    Machine m;
    // Each result stays in a register of its own until the end, so one run can check them all. The
    // last three words put 93 in x17 and 7 in x10, which turns the ecall into an exit with status
    // 7.
    m.load({
        addi(1, 0, -8),                   // x1 = -8
        iType(0x13, 2, 5, 1, 0x400 | 1),  // srai x2, x1, 1 -> -4
        iType(0x13, 3, 5, 1, 1),          // srli x3, x1, 1 -> 0x7FFFFFFC
        rType(0, 1, 0, 3, 4),             // sltu x4, x0, x1 -> 1
        rType(0, 0, 1, 2, 5),             // slt x5, x1, x0 -> 1
        addi(0, 0, 5),                    // x0 stays 0
        lui(6, 0x80001),                  // x6 = 0x80001000
        sType(0, 6, 1, 0),                // sb x1, 0(x6)
        iType(0x03, 7, 0, 6, 0),          // lb x7 -> -8
        iType(0x03, 8, 4, 6, 0),          // lbu x8 -> 0xF8
        rType(0x20, 1, 0, 0, 9),          // sub x9, x0, x1 -> 8
        addi(17, 0, 93),
        addi(10, 0, 7),
        kEcall,
    });
    ASSERT_EQ(m.core.run(100), StopReason::Exit);
    EXPECT_EQ(m.core.reg(2), static_cast<uint32_t>(-4));
    EXPECT_EQ(m.core.reg(3), 0x7FFFFFFCu);
    // x1 holds 0xFFFFFFF8. Unsigned, 0 is below it, so sltu gives 1, where a signed comparison
    // would give 0. The slt checked next needs the signed view, in which -8 is below 0.
    EXPECT_EQ(m.core.reg(4), 1u);
    EXPECT_EQ(m.core.reg(5), 1u);
    EXPECT_EQ(m.core.reg(0), 0u);
    // The store kept just the low byte, 0xF8. lb extends its sign to 0xFFFFFFF8 and lbu fills with
    // zeros.
    EXPECT_EQ(m.core.reg(7), static_cast<uint32_t>(-8));
    EXPECT_EQ(m.core.reg(8), 0xF8u);
    EXPECT_EQ(m.core.reg(9), 8u);
    EXPECT_EQ(m.core.exitStatus(), 7);
    // All 14 words count, also the write to x0 that has no effect and the ecall that ends the run.
    EXPECT_EQ(m.core.instructionCount(), 14u);
}

TEST(Rv32Core, ReportsFaultsWithTheirPcAndHalts) {
    struct Case {
        const char* name;
        std::vector<uint32_t> program;
        StopReason reason;
        uint32_t faultPc;
        uint32_t faultAddress;
    };
    const uint32_t base = Rv32Core::kRamBase;
    // The fault address depends on the kind of fault: the instruction's own address for an illegal
    // instruction, the data address for a load or store. The jump itself succeeds and the fetch at
    // its target fails, so there both values are 0x20000000 and not base + 4.
    const std::vector<Case> cases = {
        {"all ones", {addi(1, 0, 1), 0xFFFFFFFFu}, StopReason::IllegalInstruction, base + 4, base + 4},
        {"ecall other than exit", {addi(17, 0, 64), kEcall}, StopReason::IllegalInstruction, base + 4, base + 4},
        {"load below RAM", {lui(1, 0x7FFFF), iType(0x03, 2, 2, 1, 0)}, StopReason::AccessFault, base + 4, 0x7FFFF000u},
        // A word that starts in the last two bytes of RAM reaches past its end.
        {"word across the end",
         {lui(1, 0x84000), iType(0x03, 2, 2, 1, -2)},
         StopReason::AccessFault,
         base + 4,
         0x83FFFFFEu},
        {"store to no device", {lui(1, 0x10001), sType(2, 1, 0, 0)}, StopReason::AccessFault, base + 4, 0x10001000u},
        {"jump outside RAM",
         {lui(1, 0x20000), iType(0x67, 0, 0, 1, 0)},
         StopReason::AccessFault,
         0x20000000u,
         0x20000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.load(c.program);
        EXPECT_EQ(m.core.run(100), c.reason);
        EXPECT_EQ(m.core.faultPc(), c.faultPc);
        EXPECT_EQ(m.core.faultAddress(), c.faultAddress);
        EXPECT_TRUE(m.core.halted());
        // The fault is reported by the run that met it. Later runs answer Halted.
        EXPECT_EQ(m.core.run(100), StopReason::Halted);
    }
}

TEST(Rv32Core, ChargesTheCyclesOfEachExecutedInstruction) {
    Machine m;
    // A store outside memory faults: it does not execute and costs nothing.
    m.load({addi(1, 0, 7), lui(2, 0x10001), sType(2, 2, 1, 0)});
    EXPECT_EQ(m.core.run(100), StopReason::AccessFault);
    // The addi and the lui executed; the store to 0x10001000 did not.
    EXPECT_EQ(m.core.cycles(), 2.0);  // one cycle each without a cost

    Machine priced;
    std::vector<uint32_t> seen;
    // The callback gets the whole instruction word, so it masks the low seven bits to find the
    // addi opcode 0x13. Comparing seen with the program shows one call for each instruction, in
    // order.
    priced.core.setCycleCost([&](uint32_t opcode) {
        seen.push_back(opcode);
        return (opcode & 0x7Fu) == 0x13u ? 2.5 : 4.0;
    });
    const std::vector<uint32_t> program = {addi(10, 0, 3), lui(1, 0x12345), addi(17, 0, 93), kEcall};
    priced.load(program);
    EXPECT_EQ(priced.core.run(100), StopReason::Exit);
    EXPECT_EQ(seen, program);
    // These costs are exact in binary, so comparing the doubles for equality is sound.
    EXPECT_EQ(priced.core.cycles(), 2.5 + 4.0 + 2.5 + 4.0);
}

TEST(Rv32Core, StopsBeforeABreakpointAndMovesOnWhenResumed) {
    Machine m;
    m.load({addi(1, 1, 1), addi(1, 1, 1), addi(1, 1, 1), addi(17, 0, 93), kEcall});
    // The breakpoint sits on the third instruction. Two additions have run when the core stops,
    // hence x1 is 2.
    m.core.addBreakpoint(Rv32Core::kRamBase + 8);
    ASSERT_EQ(m.core.run(100), StopReason::Breakpoint);
    EXPECT_EQ(m.core.pc(), Rv32Core::kRamBase + 8);
    EXPECT_EQ(m.core.reg(1), 2u);
    EXPECT_EQ(m.core.run(1), StopReason::Breakpoint);  // not resumed: it stays
    // Resuming lets the core execute the instruction it stopped at. The run of one that follows
    // performs the third addition and ends on its budget.
    m.core.resume();
    EXPECT_EQ(m.core.run(1), StopReason::Budget);
    EXPECT_EQ(m.core.reg(1), 3u);
    m.core.removeBreakpoint(Rv32Core::kRamBase + 8);
    EXPECT_EQ(m.core.run(100), StopReason::Exit);
    EXPECT_EQ(m.core.instructionCount(), 5u);
}

TEST(Rv32Core, ABreakpointWhereASliceBeginsStillStopsTheCore) {
    Machine m;
    m.load({addi(1, 1, 1), addi(1, 1, 1), addi(1, 1, 1), addi(17, 0, 93), kEcall});
    // Slices of one instruction: each run begins at a new PC, and only a resumed one moves past a breakpoint.
    m.core.addBreakpoint(Rv32Core::kRamBase);
    m.core.addBreakpoint(Rv32Core::kRamBase + 8);
    EXPECT_EQ(m.core.run(1), StopReason::Breakpoint);  // the entry point itself
    EXPECT_EQ(m.core.instructionCount(), 0u);
    m.core.resume();
    EXPECT_EQ(m.core.run(0), StopReason::Budget);  // an empty slice keeps the resume
    EXPECT_EQ(m.core.run(1), StopReason::Budget);
    EXPECT_EQ(m.core.run(1), StopReason::Budget);
    // The two runs before this one executed the words at base and base + 4, so this one begins on
    // the second breakpoint and stops without executing.
    EXPECT_EQ(m.core.run(1), StopReason::Breakpoint);
    EXPECT_EQ(m.core.pc(), Rv32Core::kRamBase + 8);
    EXPECT_EQ(m.core.reg(1), 2u);
}

TEST(SparseMemory, RefusesRangesOutsideItAndReadsUntouchedPagesAsZero) {
    // The range ends exactly at 2^32, where a 32-bit end address would wrap to 0.
    rv32::SparseMemory ram(0xFFFFF000u, 0x1000u);
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(ram.write(0xFFFFFFFCu, bytes, 8));  // would wrap past 2^32
    EXPECT_FALSE(ram.write(0xFFFFEFFFu, bytes, 2));
    // The first refused write had its first four bytes inside memory, yet a refusal stores nothing
    // and allocates no page.
    EXPECT_TRUE(ram.pages().empty());
    // The buffer still holds 1 to 8, so the zeros found afterwards must come from the read.
    EXPECT_TRUE(ram.read(0xFFFFF800u, bytes, 8));
    EXPECT_EQ(bytes[0] | bytes[7], 0);
    EXPECT_TRUE(ram.pages().empty());
    const uint8_t value[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_TRUE(ram.write(0xFFFFFFFCu, value, 4));
    uint8_t back[4]{};
    EXPECT_TRUE(ram.read(0xFFFFFFFCu, back, 4));
    EXPECT_EQ(back[3], 0xEF);
    ram.clear();
    EXPECT_TRUE(ram.read(0xFFFFFFFCu, back, 4));
    EXPECT_EQ(back[3], 0);
}

// Zero reads back as a write of zeros would, allocates no page, and hands back the pages that it covers whole. Each
// case starts from pages 0, 1 and 3 written and page 2 never written, and is checked against a plain array.
TEST(SparseMemory, ZeroWritesZerosWithoutAllocatingAndHandsBackWholePages) {
    constexpr uint32_t kBase = 0xFFFFC000u;  // the last page ends at 2^32
    constexpr uint32_t kPage = rv32::SparseMemory::kPageSize;
    enum Op { Read, Write, Zero, ZeroEachByte };  // the last as a loader without chunks sends zero fill
    struct Step {
        Op op;
        uint32_t offset;
        uint32_t length;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t pages;
    };
    // Three pages exist at the start. Zeroing pages 0 and 1 whole leaves one. The range from
    // 0x1800 covers half of page 1, the absent page 2 and all of page 3, and leaves two. The last
    // two cases make a page vanish or appear between accesses to it, so an access relying on what
    // an earlier one found would show.
    const Case cases[] = {
        {"a piece of one page", {{Zero, 0x800, 0x100}}, 3},
        {"whole pages", {{Zero, 0, 2 * kPage}}, 1},
        {"a piece, a never-written page and a whole page up to 2^32", {{Zero, 0x1800, 0x2800}}, 2},
        {"a byte at a time over the never-written page", {{ZeroEachByte, 2 * kPage, kPage}}, 3},
        {"the page read last, handed back and written again",
         {{Read, 0x10, 4}, {Zero, 0, kPage}, {Write, 0x20, 1}, {Read, 0x10, 4}},
         3},
        {"a page written where zero last found none",
         {{Zero, 2 * kPage + 8, 1}, {Write, 2 * kPage + 16, 4}, {Zero, 2 * kPage + 16, 1}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rv32::SparseMemory ram(kBase, 4 * kPage);
        std::vector<uint8_t> model(4 * kPage, 0);
        const std::vector<uint8_t> written(kPage, 0xAA);
        for (uint32_t page : {0u, 1u, 3u}) {
            ASSERT_TRUE(ram.write(kBase + page * kPage, written.data(), kPage));
            std::fill_n(model.begin() + page * kPage, kPage, 0xAA);
        }
        for (const Step& step : c.steps) {
            std::vector<uint8_t> bytes(step.length);
            if (step.op == Read) {
                ASSERT_TRUE(ram.read(kBase + step.offset, bytes.data(), step.length));
            } else if (step.op == Write) {
                std::fill(bytes.begin(), bytes.end(), 0x55);
                ASSERT_TRUE(ram.write(kBase + step.offset, bytes.data(), step.length));
                std::copy(bytes.begin(), bytes.end(), model.begin() + step.offset);
            } else {
                // For Zero the step equals the length, so the loop makes a single call.
                // ZeroEachByte makes one call for each byte.
                for (uint32_t k = 0; k < step.length; k += step.op == Zero ? step.length : 1) {
                    ASSERT_TRUE(ram.zero(kBase + step.offset + k, step.op == Zero ? step.length : 1));
                }
                std::fill_n(model.begin() + step.offset, step.length, 0);
            }
        }
        std::vector<uint8_t> contents(model.size());
        // Reading the whole range also crosses absent pages. The page count is compared after it,
        // so a read that allocated would fail the case.
        ASSERT_TRUE(ram.read(kBase, contents.data(), static_cast<uint32_t>(contents.size())));
        EXPECT_EQ(contents, model);
        EXPECT_EQ(ram.pages().size(), c.pages);
    }
    rv32::SparseMemory ram(kBase, 4 * kPage);
    // One byte lies below the range and one inside it, and the call is refused as a whole.
    EXPECT_FALSE(ram.zero(kBase - 1, 2));
    EXPECT_FALSE(ram.zero(0xFFFFFFFFu, 2));  // would wrap past 2^32
}

}  // namespace
