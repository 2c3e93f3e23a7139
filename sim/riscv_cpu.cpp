/*
 * Interprets RV32I with the M and A extensions and compressed instructions over a RiscvBus. run()
 * calls step() up to a count; step() fetches a halfword, turns compressed ones into their 32-bit
 * form through a table built once from expand_compressed(), and hands the word to execute(), which
 * hands CSR and atomic opcodes to system() and atomic(). Code inside the bus's code window is read
 * straight from its bytes; anywhere else, a fetch the bus cannot serve becomes a call_native()
 * that runs a host routine on the register file and returns to ra. Every failure path ends in
 * fault(), which returns false, and run() then leaves the processor in kFaulted. State shared
 * across steps is pc_, the registers, the CSR cells, the retired count and the lr/sc reservation.
 */
#include "sim/riscv_cpu.h"

#include <cstdint>
#include <memory>

namespace vchip {

namespace {

// Extracts bits high..low inclusive, shifted down: bits(0xABCD, 7, 4) is 0xC.
std::uint32_t bits(std::uint32_t value, int high, int low) {
    return (value >> low) & ((1u << (high - low + 1)) - 1);
}

// Moves the field's top bit to bit 31, then shifts back arithmetically: 0x3F at width 6 gives
// 0xFC000000, then -1.
std::int32_t sign_extend(std::uint32_t value, int width) {
    const std::uint32_t shift = 32 - width;
    return static_cast<std::int32_t>(value << shift) >> shift;
}

// Encoders for the 32-bit forms the compressed instructions expand to.
std::uint32_t encode_i(std::int32_t imm, std::uint32_t rs1, std::uint32_t funct3, std::uint32_t rd,
                       std::uint32_t opcode) {
    // Masking to 12 bits lets a negative immediate fit: -1 fills bits 31..20 with 0xFFF.
    return (static_cast<std::uint32_t>(imm) & 0xFFF) << 20 | rs1 << 15 | funct3 << 12 | rd << 7 |
           opcode;
}

// Splits the offset as a store wants it: bits 11..5 to 31..25, bits 4..0 to 11..7. Offset 0x44
// puts 2 at bit 25 and 4 at bit 7.
std::uint32_t encode_s(std::int32_t imm, std::uint32_t rs2, std::uint32_t rs1,
                       std::uint32_t funct3) {
    const auto u = static_cast<std::uint32_t>(imm);
    return bits(u, 11, 5) << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | bits(u, 4, 0) << 7 | 0x23;
}

// The branch offset's bit 0 is dropped, since targets are even; bits 12, 10..5, 4..1 and 11 go to
// their scattered fields.
std::uint32_t encode_b(std::int32_t imm, std::uint32_t rs2, std::uint32_t rs1,
                       std::uint32_t funct3) {
    const auto u = static_cast<std::uint32_t>(imm);
    return bits(u, 12, 12) << 31 | bits(u, 10, 5) << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 |
           bits(u, 4, 1) << 8 | bits(u, 11, 11) << 7 | 0x63;
}

// Same scattering for the 21-bit jump offset, with bit 0 dropped.
std::uint32_t encode_j(std::int32_t imm, std::uint32_t rd) {
    const auto u = static_cast<std::uint32_t>(imm);
    return bits(u, 20, 20) << 31 | bits(u, 10, 1) << 21 | bits(u, 11, 11) << 20 |
           bits(u, 19, 12) << 12 | rd << 7 | 0x6F;
}

// Always the OP opcode; c.mv is built from it as add rd, x0, rs2.
std::uint32_t encode_r(std::uint32_t funct7, std::uint32_t rs2, std::uint32_t rs1,
                       std::uint32_t funct3, std::uint32_t rd) {
    return funct7 << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | 0x33;
}

// Major opcodes of the 32-bit forms the compressed instructions expand to.
constexpr std::uint32_t kOpImm = 0x13;
constexpr std::uint32_t kLoad = 0x03;
constexpr std::uint32_t kJalr = 0x67;

}  // namespace

// The code window is taken once, so step() can read its bytes without going through the bus.
RiscvCpu::RiscvCpu(RiscvBus& bus, std::uint32_t entry)
    : bus_(bus), code_(bus.code_window()), pc_(entry) {}

namespace {

// Every 16-bit instruction's 32-bit form, worked out once: expanding is a
// pure function of the halfword, and the hot loop should not repeat it.
const std::array<std::uint32_t, 65536>& expansions() {
    // Built on the first call only; a static local is initialised once even across threads. The
    // 256 KiB table lives on the heap, so the lambda never returns it by value. An entry of 0
    // marks a reserved or unused encoding: no valid instruction is the all-zero word.
    static const auto table = [] {
        auto built = std::make_unique<std::array<std::uint32_t, 65536>>();
        for (std::uint32_t half = 0; half < 65536; ++half)
            (*built)[half] = RiscvCpu::expand_compressed(static_cast<std::uint16_t>(half));
        return built;
    }();
    return *table;
}

}  // namespace

// Returns 0 for each reserved encoding, which step() turns into a fault. The three-bit register
// fields name x8..x15: a field of 1 gives x9.
std::uint32_t RiscvCpu::expand_compressed(std::uint16_t half) {
    const std::uint32_t c = half;
    const std::uint32_t quadrant = c & 3;
    const std::uint32_t funct3 = bits(c, 15, 13);
    const std::uint32_t rd = bits(c, 11, 7);
    const std::uint32_t rs2 = bits(c, 6, 2);
    const std::uint32_t rd_short = bits(c, 4, 2) + 8;
    const std::uint32_t rs1_short = bits(c, 9, 7) + 8;
    // Bit 12 is the sign and bits 6..2 the rest: bit 12 set with bits 6..2 all ones gives -1.
    const std::int32_t imm6 = sign_extend(bits(c, 12, 12) << 5 | bits(c, 6, 2), 6);

    if (quadrant == 0) {
        // A word offset, a multiple of 4 up to 124: bits 12..10 give offset bits 5..3, bit 6 gives
        // bit 2, bit 5 gives bit 6.
        const std::uint32_t word_offset =
            bits(c, 12, 10) << 3 | bits(c, 6, 6) << 2 | bits(c, 5, 5) << 6;
        switch (funct3) {
            case 0: {  // c.addi4spn
                // Adds a multiple of 4 up to 1020 to sp (x2). A zero immediate is reserved, so the
                // all-zero halfword faults.
                const std::uint32_t imm = bits(c, 12, 11) << 4 | bits(c, 10, 7) << 6 |
                                          bits(c, 6, 6) << 2 | bits(c, 5, 5) << 3;
                if (imm == 0)
                    return 0;
                return encode_i(static_cast<std::int32_t>(imm), 2, 0, rd_short, kOpImm);
            }
            case 2:  // c.lw
                return encode_i(static_cast<std::int32_t>(word_offset), rs1_short, 2, rd_short,
                                kLoad);
            case 6:  // c.sw
                return encode_s(static_cast<std::int32_t>(word_offset), rd_short, rs1_short, 2);
            default:
                return 0;
        }
    }
    if (quadrant == 1) {
        // Jump offsets run from -2048 to 2046 and branch offsets from -256 to 254, each even.
        const std::int32_t jump =
            sign_extend(bits(c, 12, 12) << 11 | bits(c, 11, 11) << 4 | bits(c, 10, 9) << 8 |
                            bits(c, 8, 8) << 10 | bits(c, 7, 7) << 6 | bits(c, 6, 6) << 7 |
                            bits(c, 5, 3) << 1 | bits(c, 2, 2) << 5,
                        12);
        const std::int32_t branch =
            sign_extend(bits(c, 12, 12) << 8 | bits(c, 11, 10) << 3 | bits(c, 6, 5) << 6 |
                            bits(c, 4, 3) << 1 | bits(c, 2, 2) << 5,
                        9);
        switch (funct3) {
            case 0:  // c.addi, c.nop
                // With rd 0 this is c.nop: execute() never writes x0.
                return encode_i(imm6, rd, 0, rd, kOpImm);
            case 1:  // c.jal
                // The link register is x1, as c.jal defines it on RV32.
                return encode_j(jump, 1);
            case 2:  // c.li
                return encode_i(imm6, 0, 0, rd, kOpImm);
            case 3:
                // Adds a multiple of 16 from -512 to 496 to sp; zero is reserved.
                if (rd == 2) {  // c.addi16sp
                    const std::int32_t imm =
                        sign_extend(bits(c, 12, 12) << 9 | bits(c, 6, 6) << 4 | bits(c, 5, 5) << 6 |
                                        bits(c, 4, 3) << 7 | bits(c, 2, 2) << 5,
                                    10);
                    if (imm == 0)
                        return 0;
                    return encode_i(imm, 2, 0, 2, kOpImm);
                }
                // A zero immediate is reserved. The sign-extended six bits become the top of a
                // 20-bit upper immediate: -1 gives 0xFFFFF000.
                if (imm6 == 0)
                    return 0;
                // c.lui
                return (static_cast<std::uint32_t>(imm6) & 0xFFFFF) << 12 | rd << 7 | 0x37;
            case 4: {
                const std::uint32_t kind = bits(c, 11, 10);
                // Bit 12 would be shift-amount bit 5, which RV32 lacks. Setting bit 30 (funct7
                // 0x20) makes the shift arithmetic, and the shift amount sits in the rs2 position.
                if (kind == 0 || kind == 1) {  // c.srli, c.srai
                    if (bits(c, 12, 12))
                        return 0;
                    return (kind == 1 ? 0x20u << 25 : 0) | rs2 << 20 | rs1_short << 15 | 5 << 12 |
                           rs1_short << 7 | kOpImm;
                }
                if (kind == 2)  // c.andi
                    return encode_i(imm6, rs1_short, 7, rs1_short, kOpImm);
                // With bit 12 set these register-register encodings are RV64-only or reserved on
                // RV32.
                if (bits(c, 12, 12))
                    return 0;
                switch (bits(c, 6, 5)) {
                    case 0:
                        return encode_r(0x20, rd_short, rs1_short, 0, rs1_short);  // c.sub
                    case 1:
                        return encode_r(0, rd_short, rs1_short, 4, rs1_short);  // c.xor
                    case 2:
                        return encode_r(0, rd_short, rs1_short, 6, rs1_short);  // c.or
                    default:
                        return encode_r(0, rd_short, rs1_short, 7, rs1_short);  // c.and
                }
            }
            case 5:  // c.j
                return encode_j(jump, 0);
            case 6:  // c.beqz
                return encode_b(branch, 0, rs1_short, 0);
            default:  // c.bnez
                return encode_b(branch, 0, rs1_short, 1);
        }
    }
    if (quadrant == 2) {
        switch (funct3) {
            case 0:  // c.slli
                if (bits(c, 12, 12))
                    return 0;
                // Shifts rd left in place by the amount in bits 6..2.
                return rs2 << 20 | rd << 15 | 1 << 12 | rd << 7 | kOpImm;
            case 2: {  // c.lwsp
                // rd 0 is reserved. The offset from sp is a multiple of 4 up to 252: bit 12 to 5,
                // bits 6..4 to 4..2, bits 3..2 to 7..6.
                if (rd == 0)
                    return 0;
                const std::uint32_t imm =
                    bits(c, 12, 12) << 5 | bits(c, 6, 4) << 2 | bits(c, 3, 2) << 6;
                return encode_i(static_cast<std::int32_t>(imm), 2, 2, rd, kLoad);
            }
            case 4:
                // Bit 12 clear gives c.jr (jalr x0 through rd) or c.mv. Bit 12 set gives c.ebreak,
                // c.jalr (linking x1) or c.add.
                if (!bits(c, 12, 12)) {
                    if (rs2 == 0)  // c.jr
                        return rd == 0 ? 0 : encode_i(0, rd, 0, 0, kJalr);
                    return encode_r(0, rs2, 0, 0, rd);  // c.mv
                }
                if (rs2 == 0) {
                    if (rd == 0)
                        return 0x00100073;                // c.ebreak
                    return encode_i(0, rd, 0, 1, kJalr);  // c.jalr
                }
                return encode_r(0, rs2, rd, 0, rd);  // c.add
            case 6: {                                // c.swsp
                // Bits 12..9 give offset bits 5..2 and bits 8..7 give bits 7..6, for a multiple of
                // 4 up to 252 from sp.
                const std::uint32_t imm = bits(c, 12, 9) << 2 | bits(c, 8, 7) << 6;
                return encode_s(static_cast<std::int32_t>(imm), rs2, 2, 2);
            }
            default:
                return 0;
        }
    }
    // Quadrant 3 marks a 32-bit instruction. step() never looks those halfwords up, so their
    // entries stay 0.
    return 0;
}

// The state is checked before each step, so once faulted later calls return at once without
// running anything.
RiscvCpu::State RiscvCpu::run(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count && state_ == State::kRunning; ++i) {
        if (!step())
            state_ = State::kFaulted;
    }
    return state_;
}

// Each failure path returns this value, and run() turns it into kFaulted.
bool RiscvCpu::fault() {
    return false;
}

// Offset arithmetic is unsigned, so a pc below the window wraps to a huge offset and fails the
// range check: base 0x40380000 with pc 0x4037FFFE gives 0xFFFFFFFE. The fast path needs four bytes
// in the window even for a 16-bit instruction, so the window's last halfword goes through the bus.
bool RiscvCpu::step() {
    const std::uint32_t offset = pc_ - code_.base;
    if (offset < code_.size && code_.size - offset >= 4 && !(pc_ & 1)) {
        const std::uint8_t* at = code_.bytes + offset;
        const std::uint16_t low = static_cast<std::uint16_t>(at[0] | at[1] << 8);
        if ((low & 3) != 3) {
            const std::uint32_t expanded = expansions()[low];
            return expanded != 0 ? execute(expanded, 2) : fault();
        }
        return execute(static_cast<std::uint32_t>(at[2] | at[3] << 8) << 16 | low, 4);
    }
    std::uint16_t low = 0;
    // An odd pc, or one the bus cannot fetch from, is taken as a native routine's entry. The
    // routine works on the registers, and control goes back to ra, as a ret would.
    if ((pc_ & 1) || !bus_.fetch(pc_, low)) {
        if (!bus_.call_native(pc_, x_))
            return fault();
        // The native routine may have written x0, which must read 0 again.
        x_[0] = 0;
        pc_ = x_[1];
        return true;
    }
    if ((low & 3) != 3) {
        const std::uint32_t expanded = expansions()[low];
        if (expanded == 0)
            return fault();
        return execute(expanded, 2);
    }
    // A failed fetch of the second halfword faults; it is not a native call.
    std::uint16_t high = 0;
    if (!bus_.fetch(pc_ + 2, high))
        return fault();
    return execute(static_cast<std::uint32_t>(high) << 16 | low, 4);
}

// Both operands are read before any write, so rd may equal rs1. next defaults to pc + length, so a
// compressed c.jal at 0x100 links 0x102.
bool RiscvCpu::execute(std::uint32_t in, std::uint32_t length) {
    const std::uint32_t opcode = in & 0x7F;
    const std::uint32_t rd = bits(in, 11, 7);
    const std::uint32_t funct3 = bits(in, 14, 12);
    const std::uint32_t rs1 = bits(in, 19, 15);
    const std::uint32_t rs2 = bits(in, 24, 20);
    const std::uint32_t funct7 = bits(in, 31, 25);
    const std::uint32_t a = x_[rs1];
    const std::uint32_t b = x_[rs2];
    const std::int32_t imm_i = static_cast<std::int32_t>(in) >> 20;
    const std::int32_t imm_s = sign_extend(bits(in, 31, 25) << 5 | bits(in, 11, 7), 12);
    std::uint32_t next = pc_ + length;
    std::uint32_t result = 0;
    bool writes = true;

    switch (opcode) {
        case 0x37:  // lui
            result = in & 0xFFFFF000;
            break;
        case 0x17:  // auipc
            result = pc_ + (in & 0xFFFFF000);
            break;
        case 0x6F: {  // jal
            const std::int32_t offset =
                sign_extend(bits(in, 31, 31) << 20 | bits(in, 19, 12) << 12 |
                                bits(in, 20, 20) << 11 | bits(in, 30, 21) << 1,
                            21);
            result = next;
            next = pc_ + static_cast<std::uint32_t>(offset);
            break;
        }
        case 0x67:  // jalr
            if (funct3 != 0)
                return fault();
            result = next;
            // Clearing bit 0 keeps the target even; halfword targets stay valid for compressed
            // code.
            next = (a + static_cast<std::uint32_t>(imm_i)) & ~1u;
            break;
        case 0x63: {  // branches
            const std::int32_t offset =
                sign_extend(bits(in, 31, 31) << 12 | bits(in, 7, 7) << 11 | bits(in, 30, 25) << 5 |
                                bits(in, 11, 8) << 1,
                            13);
            bool taken = false;
            switch (funct3) {
                case 0:
                    taken = a == b;
                    break;
                case 1:
                    taken = a != b;
                    break;
                case 4:
                    taken = static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b);
                    break;
                case 5:
                    taken = static_cast<std::int32_t>(a) >= static_cast<std::int32_t>(b);
                    break;
                case 6:
                    taken = a < b;
                    break;
                case 7:
                    taken = a >= b;
                    break;
                default:
                    return fault();
            }
            if (taken)
                next = pc_ + static_cast<std::uint32_t>(offset);
            writes = false;
            break;
        }
        case 0x03: {  // loads
            const std::uint32_t address = a + static_cast<std::uint32_t>(imm_i);
            // funct3's low two bits give a size of 1, 2 or 4. Size 8 (ld) and funct3 6 and 7
            // fault. lbu and lhu take the bus value unchanged.
            const int size = 1 << (funct3 & 3);
            if ((funct3 & 3) == 3 || funct3 == 6 || funct3 == 7)
                return fault();
            std::uint32_t value = 0;
            // A misaligned address faults rather than being split: lw at an address ending in 2
            // fails here.
            if ((address & (size - 1)) || !bus_.load(address, size, value))
                return fault();
            if (funct3 == 0)
                value = static_cast<std::uint32_t>(sign_extend(value & 0xFF, 8));
            else if (funct3 == 1)
                value = static_cast<std::uint32_t>(sign_extend(value & 0xFFFF, 16));
            result = value;
            break;
        }
        case 0x23: {  // stores
            const std::uint32_t address = a + static_cast<std::uint32_t>(imm_s);
            // Only sb, sh and sw exist. The whole of rs2 goes to the bus, and size says how many
            // bytes it writes.
            if (funct3 > 2)
                return fault();
            const int size = 1 << funct3;
            if ((address & (size - 1)) || !bus_.store(address, size, b))
                return fault();
            writes = false;
            break;
        }
        case 0x13: {  // register-immediate
            // The shift amount comes from the rs2 field, 0..31. The funct7 checks below reject a
            // set bit 25, RV64's sixth shift bit.
            const std::uint32_t shamt = rs2;
            switch (funct3) {
                case 0:
                    result = a + static_cast<std::uint32_t>(imm_i);
                    break;
                case 2:
                    result = static_cast<std::int32_t>(a) < imm_i;
                    break;
                case 3:
                    result = a < static_cast<std::uint32_t>(imm_i);
                    break;
                case 4:
                    result = a ^ static_cast<std::uint32_t>(imm_i);
                    break;
                case 6:
                    result = a | static_cast<std::uint32_t>(imm_i);
                    break;
                case 7:
                    result = a & static_cast<std::uint32_t>(imm_i);
                    break;
                case 1:
                    if (funct7 != 0)
                        return fault();
                    result = a << shamt;
                    break;
                default:  // 5
                    if (funct7 == 0)
                        result = a >> shamt;
                    else if (funct7 == 0x20)
                        result = static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> shamt);
                    else
                        return fault();
                    break;
            }
            break;
        }
        case 0x33: {  // register-register
            const auto sa = static_cast<std::int32_t>(a);
            const auto sb = static_cast<std::int32_t>(b);
            // funct7 1 is the M extension. mulhsu sign-extends a but widens b unsigned.
            if (funct7 == 1) {
                switch (funct3) {
                    case 0:
                        result = a * b;
                        break;
                    case 1:
                        result = static_cast<std::uint32_t>((std::int64_t{sa} * sb) >> 32);
                        break;
                    case 2:
                        result =
                            static_cast<std::uint32_t>((std::int64_t{sa} * std::int64_t{b}) >> 32);
                        break;
                    case 3:
                        result = static_cast<std::uint32_t>((std::uint64_t{a} * b) >> 32);
                        break;
                    case 4:
                        // Division keeps RISC-V's rules, not C++'s: a zero divisor gives all ones,
                        // and INT32_MIN / -1 gives the dividend back, avoiding undefined
                        // behaviour.
                        result = b == 0 ? 0xFFFFFFFF
                                 : (sa == INT32_MIN && sb == -1)
                                     ? a
                                     : static_cast<std::uint32_t>(sa / sb);
                        break;
                    case 5:
                        result = b == 0 ? 0xFFFFFFFF : a / b;
                        break;
                    case 6:
                        // Remainder by zero is the dividend; INT32_MIN % -1 is 0.
                        result = b == 0 ? a
                                 : (sa == INT32_MIN && sb == -1)
                                     ? 0
                                     : static_cast<std::uint32_t>(sa % sb);
                        break;
                    default:
                        result = b == 0 ? a : a % b;
                        break;
                }
                break;
            }
            // Only sub and sra carry funct7 0x20; any other non-zero funct7 faults.
            if (funct7 != 0 && !(funct7 == 0x20 && (funct3 == 0 || funct3 == 5)))
                return fault();
            switch (funct3) {
                case 0:
                    result = funct7 ? a - b : a + b;
                    break;
                case 1:
                    // Register shift amounts use only the low five bits of b: a shift by 33 shifts
                    // by 1.
                    result = a << (b & 31);
                    break;
                case 2:
                    result = sa < sb;
                    break;
                case 3:
                    result = a < b;
                    break;
                case 4:
                    result = a ^ b;
                    break;
                case 5:
                    result = funct7 ? static_cast<std::uint32_t>(sa >> (b & 31)) : a >> (b & 31);
                    break;
                case 6:
                    result = a | b;
                    break;
                default:
                    result = a & b;
                    break;
            }
            break;
        }
        case 0x0F:  // fence, fence.i: one hart, no caches to keep coherent here
            writes = false;
            break;
        // system() and atomic() write rd themselves, so these cases advance pc and skip the shared
        // write-back.
        case 0x73:
            if (!system(in))
                return fault();
            pc_ = next;
            ++retired_;
            return true;
        case 0x2F:
            if (!atomic(in))
                return fault();
            pc_ = next;
            ++retired_;
            return true;
        default:
            return fault();
    }
    if (writes && rd != 0)
        x_[rd] = result;
    pc_ = next;
    ++retired_;
    return true;
}

// funct3 0 holds ecall, ebreak, mret and wfi, and 4 is unassigned; both fail. funct3 5..7 are the
// immediate forms, whose rs1 field is a five-bit constant rather than a register. Any 12-bit
// address has a cell that keeps what is written.
bool RiscvCpu::system(std::uint32_t in) {
    const std::uint32_t funct3 = bits(in, 14, 12);
    if (funct3 == 0 || funct3 == 4)
        return false;  // ecall, ebreak, mret, wfi: nothing here handles them
    const std::uint32_t rd = bits(in, 11, 7);
    const std::uint32_t rs1 = bits(in, 19, 15);
    const std::uint32_t address = bits(in, 31, 20);
    const std::uint32_t operand = funct3 >= 5 ? rs1 : x_[rs1];
    std::uint32_t& cell = csr_[address];
    const std::uint32_t old = cell;
    // The low two bits pick write, set or clear. Set and clear with rs1 0 leave the cell alone, so
    // csrr only reads.
    switch (funct3 & 3) {
        case 1:
            cell = operand;
            break;
        case 2:
            if (rs1 != 0)
                cell = old | operand;
            break;
        default:
            if (rs1 != 0)
                cell = old & ~operand;
            break;
    }
    // rd gets the value before the write, so csrrw x5, x5 swaps register and CSR.
    if (rd != 0)
        x_[rd] = old;
    return true;
}

// Only word atomics (funct3 2) on aligned addresses run. funct5 sits in bits 31..27, so the aq and
// rl bits take no part.
bool RiscvCpu::atomic(std::uint32_t in) {
    if (bits(in, 14, 12) != 2)
        return false;
    const std::uint32_t funct5 = bits(in, 31, 27);
    const std::uint32_t rd = bits(in, 11, 7);
    const std::uint32_t address = x_[bits(in, 19, 15)];
    const std::uint32_t operand = x_[bits(in, 24, 20)];
    if (address & 3)
        return false;
    std::uint32_t old = 0;
    // sc.w succeeds only with a reservation on the same address. It clears the reservation either
    // way and writes 0 to rd on success, 1 on failure.
    if (funct5 == 0x03) {  // sc.w
        const bool success = reservation_valid_ && reservation_ == address;
        reservation_valid_ = false;
        if (success && !bus_.store(address, 4, operand))
            return false;
        if (rd != 0)
            x_[rd] = success ? 0 : 1;
        return true;
    }
    if (!bus_.load(address, 4, old))
        return false;
    // lr.w records the address, for the next sc.w to compare against.
    if (funct5 == 0x02) {  // lr.w
        reservation_valid_ = true;
        reservation_ = address;
        if (rd != 0)
            x_[rd] = old;
        return true;
    }
    // The AMOs: 0x10 and 0x14 are signed min and max, 0x18 and 0x1C unsigned min and max. rd gets
    // the old memory value.
    const auto so = static_cast<std::int32_t>(old);
    const auto sp = static_cast<std::int32_t>(operand);
    std::uint32_t value = 0;
    switch (funct5) {
        case 0x01:
            value = operand;
            break;  // amoswap
        case 0x00:
            value = old + operand;
            break;
        case 0x04:
            value = old ^ operand;
            break;
        case 0x0C:
            value = old & operand;
            break;
        case 0x08:
            value = old | operand;
            break;
        case 0x10:
            value = so < sp ? old : operand;
            break;
        case 0x14:
            value = so > sp ? old : operand;
            break;
        case 0x18:
            value = old < operand ? old : operand;
            break;
        case 0x1C:
            value = old > operand ? old : operand;
            break;
        default:
            return false;
    }
    // A failed store after a successful load faults, and memory keeps its old value.
    if (!bus_.store(address, 4, value))
        return false;
    if (rd != 0)
        x_[rd] = old;
    return true;
}

}  // namespace vchip
