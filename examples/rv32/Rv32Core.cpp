/*
 * Interprets RV32I code one instruction at a time. run fetches the word at the PC, shows it to the
 * observer, hands it to execute, and then counts and prices it; execute decodes the fields, does
 * the work through reg, setReg, load and store, and moves the PC as its last step. A failure goes
 * through fault, which records where it happened and halts the core, so that further runs return
 * at once until reset. Because the PC and the count advance only on success, the state after a
 * fault is still that of the failing instruction.
 */
#include "Rv32Core.h"

#include <utility>

namespace rv32 {

namespace {

// Takes the field from bit high down to bit low, both included, and moves it to bit 0:
// bits(0x00500093, 31, 20) is 5. The field must be narrower than 32 bits, since the mask shifts 1u
// by its width.
constexpr uint32_t bits(uint32_t value, int high, int low) {
    return (value >> low) & ((1u << (high - low + 1)) - 1u);
}
// Flips the sign bit and subtracts it again, which carries it into the upper bits. For 0xFFF with
// width 12: 0xFFF ^ 0x800 is 0x7FF, and minus 0x800 that gives -1. The bits above width must be
// zero on entry.
constexpr int32_t signExtend(uint32_t value, int width) {
    const uint32_t sign = 1u << (width - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

constexpr int32_t immI(uint32_t in) {
    return signExtend(bits(in, 31, 20), 12);
}
constexpr int32_t immS(uint32_t in) {
    return signExtend(bits(in, 31, 25) << 5 | bits(in, 11, 7), 12);
}
// Branch offsets are even, so bit 0 is not stored and the 12 stored bits make a 13-bit number. For
// 0xFE000EE3 the pieces are 0x1000, 0x800, 0x7E0 and 0x1C, together 0x1FFC, which extends to -4.
constexpr int32_t immB(uint32_t in) {
    return signExtend(bits(in, 31, 31) << 12 | bits(in, 7, 7) << 11 | bits(in, 30, 25) << 5 | bits(in, 11, 8) << 1, 13);
}
constexpr uint32_t immU(uint32_t in) {
    return in & 0xFFFFF000u;
}
// Bit 0 is again implied, so the 21-bit result reaches about 1 MiB either way from the PC.
constexpr int32_t immJ(uint32_t in) {
    return signExtend(bits(in, 31, 31) << 20 | bits(in, 19, 12) << 12 | bits(in, 20, 20) << 11 | bits(in, 30, 21) << 1,
                      21);
}

enum Opcode : uint32_t {
    kLoad = 0x03,
    kMiscMem = 0x0F,
    kOpImm = 0x13,
    kAuipc = 0x17,
    kStore = 0x23,
    kOp = 0x33,
    kLui = 0x37,
    kBranch = 0x63,
    kJalr = 0x67,
    kJal = 0x6F,
    kSystem = 0x73,
};

constexpr uint32_t kEcall = 0x00000073u;
constexpr uint32_t kEbreak = 0x00100073u;

}  // namespace

Rv32Core::Rv32Core(uint32_t ramSize, std::function<void(uint8_t)> console)
    : ram_(kRamBase, ramSize), console_(std::move(console)) {}

// The instruction count, the cycles, the breakpoints and a pending resume stay as they are.
void Rv32Core::reset(uint32_t pc) {
    for (uint32_t& value : x_) {
        value = 0;
    }
    pc_ = pc;
    halted_ = false;
    exitStatus_ = 0;
}

// Leaves the PC on the failing instruction and returns the reason it was given, so that a caller
// can record the fault and return in one statement.
StopReason Rv32Core::fault(StopReason reason, uint32_t address) {
    faultPc_ = pc_;
    faultAddress_ = address;
    halted_ = true;
    return reason;
}

// Assembles the value in little-endian order, whatever the host's order. Bytes that a short load
// does not read stay zero, so an unsigned load needs no more work, while a signed load of the byte
// 0x80 becomes 0xFFFFFF80. On failure value is left untouched.
bool Rv32Core::load(uint32_t address, uint32_t size, bool isSigned, uint32_t& value) {
    uint8_t bytes[4]{};
    if (!ram_.read(address, bytes, size)) {
        return false;
    }
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    if (isSigned && size < 4) {
        value = static_cast<uint32_t>(signExtend(value, static_cast<int>(size * 8)));
    }
    return true;
}

// A store of any size to the console address sends its lowest byte to the console and never
// reaches the RAM. Without a console the byte is dropped and the store still succeeds.
bool Rv32Core::store(uint32_t address, uint32_t size, uint32_t value) {
    if (address == kConsoleAddress) {
        if (console_) {
            console_(static_cast<uint8_t>(value));
        }
        return true;
    }
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return ram_.write(address, bytes, size);
}

StopReason Rv32Core::run(uint64_t budget) {
    if (halted_) {
        return StopReason::Halted;
    }
    if (budget == 0) {
        return StopReason::Budget;
    }
    // Taken only once the run is sure to start, so a resume that meets a halted core or an empty
    // budget is kept for a later run.
    const bool resuming = resuming_.exchange(false);
    for (uint64_t done = 0; done < budget; ++done) {
        // A resume lifts the breakpoint for the first instruction only; a loop that returns to the
        // same PC within this run stops there.
        if (!breakpoints_.empty() && breakpoints_.count(pc_) != 0 && !(done == 0 && resuming)) {
            return StopReason::Breakpoint;
        }
        uint32_t instruction = 0;
        // Jumps and branches do not check their targets. A misaligned one is caught here, at the
        // next fetch, and the target becomes both the fault PC and the fault address.
        if ((pc_ & 3u) != 0 || !load(pc_, 4, false, instruction)) {
            return fault(StopReason::AccessFault, pc_);
        }
        if (observer_) {
            observer_(pc_, instruction);
        }
        StopReason stop = StopReason::Budget;
        if (!execute(instruction, stop)) {
            return stop;
        }
        // A faulting instruction has returned above and adds neither count nor cost; the exit call
        // adds both.
        ++instructions_;
        cycles_ += cost_ ? cost_(instruction) : 1.0;
        if (stop == StopReason::Exit) {
            return stop;
        }
    }
    return StopReason::Budget;
}

bool Rv32Core::execute(uint32_t in, StopReason& stop) {
    const int rd = static_cast<int>(bits(in, 11, 7));
    const uint32_t funct3 = bits(in, 14, 12);
    const uint32_t funct7 = bits(in, 31, 25);
    // Both operands are copied before rd is written, so an instruction may use one register as
    // source and destination.
    const uint32_t a = reg(static_cast<int>(bits(in, 19, 15)));
    const uint32_t b = reg(static_cast<int>(bits(in, 24, 20)));
    uint32_t next = pc_ + 4;
    auto illegal = [&] {
        stop = fault(StopReason::IllegalInstruction, pc_);
        return false;
    };

    switch (in & 0x7Fu) {
    case kLui:
        setReg(rd, immU(in));
        break;
    case kAuipc:
        setReg(rd, pc_ + immU(in));
        break;
    case kJal:
        setReg(rd, next);
        next = pc_ + static_cast<uint32_t>(immJ(in));
        break;
    case kJalr:
        if (funct3 != 0) {
            return illegal();
        }
        next = (a + static_cast<uint32_t>(immI(in))) & ~1u;
        setReg(rd, pc_ + 4);
        break;
    case kBranch: {
        bool taken = false;
        switch (funct3) {
        case 0:
            taken = a == b;
            break;
        case 1:
            taken = a != b;
            break;
        case 4:
            taken = static_cast<int32_t>(a) < static_cast<int32_t>(b);
            break;
        case 5:
            taken = static_cast<int32_t>(a) >= static_cast<int32_t>(b);
            break;
        case 6:
            taken = a < b;
            break;
        case 7:
            taken = a >= b;
            break;
        default:
            return illegal();
        }
        if (taken) {
            next = pc_ + static_cast<uint32_t>(immB(in));
        }
        break;
    }
    case kLoad: {
        // Indexed by funct3: 0 to 2 load a signed byte, halfword or word, 4 and 5 an unsigned byte
        // or halfword. A size of 0 marks an encoding that does not exist.
        static constexpr uint32_t kSizes[8] = {1, 2, 4, 0, 1, 2, 0, 0};
        const uint32_t size = kSizes[funct3];
        if (size == 0) {
            return illegal();
        }
        const uint32_t address = a + static_cast<uint32_t>(immI(in));
        uint32_t value = 0;
        if (!load(address, size, funct3 < 4, value)) {
            stop = fault(StopReason::AccessFault, address);
            return false;
        }
        setReg(rd, value);
        break;
    }
    case kStore: {
        if (funct3 > 2) {
            return illegal();
        }
        const uint32_t address = a + static_cast<uint32_t>(immS(in));
        if (!store(address, 1u << funct3, b)) {
            stop = fault(StopReason::AccessFault, address);
            return false;
        }
        break;
    }
    case kOpImm: {
        const uint32_t imm = static_cast<uint32_t>(immI(in));
        const uint32_t shift = imm & 31u;
        switch (funct3) {
        case 0:
            setReg(rd, a + imm);
            break;
        case 2:
            setReg(rd, static_cast<int32_t>(a) < static_cast<int32_t>(imm) ? 1 : 0);
            break;
        case 3:
            // The immediate is sign-extended first and then compared as unsigned, so -1 stands for
            // 0xFFFFFFFF, the largest value.
            setReg(rd, a < imm ? 1 : 0);
            break;
        case 4:
            setReg(rd, a ^ imm);
            break;
        case 6:
            setReg(rd, a | imm);
            break;
        case 7:
            setReg(rd, a & imm);
            break;
        case 1:
            if (funct7 != 0) {
                return illegal();
            }
            setReg(rd, a << shift);
            break;
        case 5:
            if (funct7 == 0) {
                setReg(rd, a >> shift);
            } else if (funct7 == 0x20) {
                // The signed shift copies the sign bit down: 0xFFFFFFF8 shifted by 1 gives
                // 0xFFFFFFFC, where the logical shift above gives 0x7FFFFFFC.
                setReg(rd, static_cast<uint32_t>(static_cast<int32_t>(a) >> shift));
            } else {
                return illegal();
            }
            break;
        }
        break;
    }
    case kOp: {
        // Only the low five bits of b count, so a shift by 33 shifts by 1. This also keeps the C++
        // shift below the width of the type.
        const uint32_t shift = b & 31u;
        if (funct7 == 0) {
            switch (funct3) {
            case 0:
                setReg(rd, a + b);
                break;
            case 1:
                setReg(rd, a << shift);
                break;
            case 2:
                setReg(rd, static_cast<int32_t>(a) < static_cast<int32_t>(b) ? 1 : 0);
                break;
            case 3:
                setReg(rd, a < b ? 1 : 0);
                break;
            case 4:
                setReg(rd, a ^ b);
                break;
            case 5:
                setReg(rd, a >> shift);
                break;
            case 6:
                setReg(rd, a | b);
                break;
            case 7:
                setReg(rd, a & b);
                break;
            }
        } else if (funct7 == 0x20 && funct3 == 0) {
            setReg(rd, a - b);
        } else if (funct7 == 0x20 && funct3 == 5) {
            setReg(rd, static_cast<uint32_t>(static_cast<int32_t>(a) >> shift));
        } else {
            // Multiplication and division, which use funct7 = 1 under this opcode, end here too.
            return illegal();
        }
        break;
    }
    case kMiscMem:
        // FENCE orders memory for other harts and devices; this core has neither, so it does nothing.
        if (funct3 != 0) {
            return illegal();
        }
        break;
    case kSystem:
        // The call number is in a7 (x17) and the status in a0 (x10). The exit succeeds as an
        // instruction: the PC moves past it, and true lets run count it before it returns Exit.
        if (in == kEcall && reg(17) == kExitCall) {
            exitStatus_ = static_cast<int32_t>(reg(10));
            halted_ = true;
            stop = StopReason::Exit;
            pc_ = next;
            return true;
        }
        // Other calls and EBREAK have no handler in this machine.
        (void)kEbreak;
        return illegal();
    default:
        return illegal();
    }
    pc_ = next;
    return true;
}

}  // namespace rv32
