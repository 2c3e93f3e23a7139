/*
 * Interprets Xtensa call0 code one instruction at a time against an XtensaBus. decode turns a
 * 24-bit or 16-bit encoding into a Decoded holding the operation, length, r/s/t fields and a
 * ready-to-use immediate; the density forms map onto the 24-bit operations. step takes the bytes
 * from the bus's code window, caching decodes per byte offset. Outside that window it asks the bus
 * to fetch or to run a native routine, and then execute applies the operation and advances pc_.
 * Every failure records a reason through fault and returns false, which run turns into kFaulted
 * unless the instruction already chose another state, as WAITI does. Windowed instructions fault,
 * except a first ENTRY reached through CALL4/8/12.
 */
#include "sim/xtensa_cpu.h"

#include <bit>
#include <cstring>

namespace vchip {

// Each operation once; the density forms decode to their 24-bit twins with
// the operand fields moved to the same places.
enum class XtensaCpu::Op : std::uint8_t {
    kIllegal,
    // Every windowed-register form decodes to this one operation, and execute faults on it. ENTRY
    // is kept apart because its first use is modelled.
    kWindowed,
    kEntry,
    kBreak,
    kSyscall,
    // RFE, RFUE, RFDE and RFI land here and always fault, since no exception handling is modelled.
    kExceptionReturn,
    kNop,
    kRet,
    kJx,
    kCallx0,
    kRsil,
    kWaiti,
    kAnd,
    kOr,
    kXor,
    kSsr,
    kSsl,
    kSsa8l,
    kSsa8b,
    kSsai,
    kNsa,
    kNsau,
    kNeg,
    kAbs,
    kAdd,
    kAddx2,
    kAddx4,
    kAddx8,
    kSub,
    kSubx2,
    kSubx4,
    kSubx8,
    kSlli,
    kSrai,
    kSrli,
    kXsr,
    kSrc,
    kSrl,
    kSll,
    kSra,
    kMul16u,
    kMul16s,
    kMull,
    kRsr,
    kWsr,
    kMoveqz,
    kMovnez,
    kMovltz,
    kMovgez,
    kExtui,
    kL32r,
    kL8ui,
    kL16ui,
    kL16si,
    kL32i,
    kS8i,
    kS16i,
    kS32i,
    kMovi,
    kAddi,
    kMov,
    kCall0,
    kJ,
    kBeqz,
    kBnez,
    kBltz,
    kBgez,
    kBeqi,
    kBnei,
    kBlti,
    kBgei,
    kBltui,
    kBgeui,
    kBnone,
    kBeq,
    kBlt,
    kBltu,
    kBall,
    kBbc,
    kBbci,
    kBany,
    kBne,
    kBge,
    kBgeu,
    kBnall,
    kBbs,
    kBbsi,
};

namespace {

using Op = XtensaCpu::Op;
using Decoded = XtensaCpu::Decoded;

// This table is indexed by the r field of BEQI, BNEI, BLTI and BGEI. BLTI and BGEI compare its
// entries as signed.
constexpr std::uint32_t kB4Const[16] = {0xFFFFFFFF, 1,  2,  3,  4,  5,  6,   7,
                                        8,          10, 12, 16, 32, 64, 128, 256};
// This table is used for BLTUI and BGEUI and is compared unsigned; it differs from kB4Const only
// in its first two entries.
constexpr std::uint32_t kB4ConstU[16] = {32768, 65536, 2,  3,  4,  5,  6,   7,
                                         8,     10,    12, 16, 32, 64, 128, 256};

// The PS interrupt level is bits 0-3, which RSIL and WAITI replace.
constexpr std::uint32_t kPsIntLevel = 0xF;
constexpr int kPsCallIncShift = 16;
// CALLINC is PS bits 16-17; enter_window multiplies it by 4 to get the window shift.
constexpr std::uint32_t kPsCallInc = 3u << kPsCallIncShift;
constexpr std::uint32_t kPsWoe = 1u << 18;
// What the registers of a fresh window hold: whatever older frames left.
constexpr std::uint32_t kStaleRegister = 0xA5A5A5A5;

// The field is moved to the top and then arithmetic-shifted back. For example, width 8 with value
// 0xFE gives 0xFFFFFFFE, which is -2. The widths used here are 8, 12, 16 and 18.
std::uint32_t sign_extend(std::uint32_t value, int width) {
    const int shift = 32 - width;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value << shift) >> shift);
}

// The brace order must follow Decoded's member order: imm, op, length, r, s, t. Only imm stays 32
// bits wide.
Decoded make(Op op, int length, std::uint32_t r, std::uint32_t s, std::uint32_t t,
             std::uint32_t imm = 0) {
    return {imm,
            op,
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(r),
            static_cast<std::uint8_t>(s),
            static_cast<std::uint8_t>(t)};
}

// The length stays nonzero even for an illegal encoding, so step's cache treats the entry as
// decoded and does not decode it again.
Decoded illegal(int length) {
    return make(Op::kIllegal, length, 0, 0, 0);
}

// op0 = 0, op1 = 0, op2 = 0: the miscellaneous group selected by r.
Decoded decode_st0(std::uint32_t r, std::uint32_t s, std::uint32_t t) {
    switch (r) {
        case 0:
            if (t == 0)
                return illegal(3);
            // RET is accepted only with s zero; other s values with t 8 fall through to illegal.
            if (t == 8 && s == 0)
                return make(Op::kRet, 3, 0, 0, 0);
            if (t == 0xA)
                return make(Op::kJx, 3, 0, s, 0);
            if (t == 0xC)
                return make(Op::kCallx0, 3, 0, s, 0);
            // The remaining forms in this group are windowed returns and calls, so they become
            // kWindowed.
            if (t == 9 || t >= 0xD)
                return make(Op::kWindowed, 3, 0, 0, 0);
            return illegal(3);
        case 1:  // MOVSP
            return make(Op::kWindowed, 3, 0, 0, 0);
        case 2:  // ISYNC, RSYNC, ESYNC, DSYNC, EXCW, MEMW, EXTW, NOP
            // These are accepted only with s zero and one of the listed t values, and all of them
            // do nothing here.
            if (s == 0 && (t <= 3 || t == 8 || t == 0xC || t == 0xD || t == 0xF))
                return make(Op::kNop, 3, 0, 0, 0);
            return illegal(3);
        case 3:  // RFE, RFUE, RFDE, RFWO, RFWU, RFI
            // The two window returns count as windowed; RFE, RFI and the rest become
            // kExceptionReturn.
            if (t == 0 && (s == 4 || s == 5))
                return make(Op::kWindowed, 3, 0, 0, 0);
            return make(Op::kExceptionReturn, 3, 0, 0, 0);
        case 4:
            return make(Op::kBreak, 3, 0, s, t);
        case 5:
            return make(Op::kSyscall, 3, 0, s, 0);
        case 6:
            // For RSIL, s carries the new level and t is the register that receives the old PS.
            return make(Op::kRsil, 3, 0, s, t);
        case 7:
            return make(Op::kWaiti, 3, 0, s, 0);
        default:
            return illegal(3);
    }
}

Decoded decode_rst0(std::uint32_t op2, std::uint32_t r, std::uint32_t s, std::uint32_t t) {
    switch (op2) {
        case 0:
            return decode_st0(r, s, t);
        case 1:
            return make(Op::kAnd, 3, r, s, t);
        case 2:
            return make(Op::kOr, 3, r, s, t);
        case 3:
            return make(Op::kXor, 3, r, s, t);
        case 4:
            switch (r) {
                case 0:
                    return make(Op::kSsr, 3, 0, s, 0);
                case 1:
                    return make(Op::kSsl, 3, 0, s, 0);
                case 2:
                    return make(Op::kSsa8l, 3, 0, s, 0);
                case 3:
                    return make(Op::kSsa8b, 3, 0, s, 0);
                case 4:
                    // The shift is s plus 16 times t's low bit: s 5 with t 1 gives 21.
                    return make(Op::kSsai, 3, 0, 0, 0, s + 16 * (t & 1));
                case 8:  // ROTW
                    return make(Op::kWindowed, 3, 0, 0, 0);
                case 0xE:
                    return make(Op::kNsa, 3, 0, s, t);
                case 0xF:
                    return make(Op::kNsau, 3, 0, s, t);
                default:
                    return illegal(3);
            }
        case 6:
            // For NEG and ABS, s is a sub-opcode, so the operand comes from t.
            if (s == 0)
                return make(Op::kNeg, 3, r, 0, t);
            if (s == 1)
                return make(Op::kAbs, 3, r, 0, t);
            return illegal(3);
        case 8:
            return make(Op::kAdd, 3, r, s, t);
        case 9:
            return make(Op::kAddx2, 3, r, s, t);
        case 0xA:
            return make(Op::kAddx4, 3, r, s, t);
        case 0xB:
            return make(Op::kAddx8, 3, r, s, t);
        case 0xC:
            return make(Op::kSub, 3, r, s, t);
        case 0xD:
            return make(Op::kSubx2, 3, r, s, t);
        case 0xE:
            return make(Op::kSubx4, 3, r, s, t);
        case 0xF:
            return make(Op::kSubx8, 3, r, s, t);
        default:
            return illegal(3);
    }
}

Decoded decode_rst1(std::uint32_t op2, std::uint32_t r, std::uint32_t s, std::uint32_t t) {
    switch (op2) {
        case 0:
        case 1:  // the field holds 32 - shift
            // The source is s. For example, op2 1 with t 4 gives 32 - (16 + 4) = 12. Op2 0 with t
            // 0 gives 32, which execute turns into a result of 0.
            return make(Op::kSlli, 3, r, s, 0, 32 - (16 * (op2 & 1) + t));
        case 2:
        case 3:
            // SRAI, SRLI, SRL and SRA take their source from t; SLLI and SLL take it from s.
            return make(Op::kSrai, 3, r, 0, t, 16 * (op2 & 1) + s);
        case 4:
            return make(Op::kSrli, 3, r, 0, t, s);
        case 6:
            // The special-register number is 16 × r + s: r 3 with s 4 selects register 52.
            return make(Op::kXsr, 3, 0, 0, t, 16 * r + s);
        case 8:
            return make(Op::kSrc, 3, r, s, t);
        case 9:
            return make(Op::kSrl, 3, r, 0, t);
        case 0xA:
            return make(Op::kSll, 3, r, s, 0);
        case 0xB:
            return make(Op::kSra, 3, r, 0, t);
        case 0xC:
            return make(Op::kMul16u, 3, r, s, t);
        case 0xD:
            return make(Op::kMul16s, 3, r, s, t);
        default:
            return illegal(3);
    }
}

Decoded decode_qrst(std::uint32_t w) {
    // The fields are t in bits 4-7, s in 8-11, r in 12-15, op1 in 16-19 and op2 in 20-23.
    const std::uint32_t t = (w >> 4) & 0xF;
    const std::uint32_t s = (w >> 8) & 0xF;
    const std::uint32_t r = (w >> 12) & 0xF;
    const std::uint32_t op1 = (w >> 16) & 0xF;
    const std::uint32_t op2 = (w >> 20) & 0xF;
    switch (op1) {
        case 0:
            return decode_rst0(op2, r, s, t);
        case 1:
            return decode_rst1(op2, r, s, t);
        case 2:
            return op2 == 8 ? make(Op::kMull, 3, r, s, t) : illegal(3);
        case 3:
            switch (op2) {
                case 0:
                    return make(Op::kRsr, 3, 0, 0, t, 16 * r + s);
                case 1:
                    return make(Op::kWsr, 3, 0, 0, t, 16 * r + s);
                case 8:
                    return make(Op::kMoveqz, 3, r, s, t);
                case 9:
                    return make(Op::kMovnez, 3, r, s, t);
                case 0xA:
                    return make(Op::kMovltz, 3, r, s, t);
                case 0xB:
                    return make(Op::kMovgez, 3, r, s, t);
                default:
                    return illegal(3);
            }
        case 4:
        case 5: {  // shift in imm[4:0], width - 1 in imm[8:5]
            // For example, op1 5 with s 2 and op2 7 gives shift 18 and width 8.
            const std::uint32_t shift = 16 * (op1 & 1) + s;
            return make(Op::kExtui, 3, r, 0, t, shift | op2 << 5);
        }
        case 9:  // L32E, S32E
            return op2 == 0 || op2 == 4 ? make(Op::kWindowed, 3, 0, 0, 0) : illegal(3);
        default:
            return illegal(3);
    }
}

Decoded decode_lsai(std::uint32_t w) {
    const std::uint32_t t = (w >> 4) & 0xF;
    const std::uint32_t s = (w >> 8) & 0xF;
    const std::uint32_t r = (w >> 12) & 0xF;
    // The 8-bit offset is scaled by the access size so that imm is a byte offset: L32I with imm8 3
    // gives 12.
    const std::uint32_t imm8 = (w >> 16) & 0xFF;
    switch (r) {
        case 0:
            return make(Op::kL8ui, 3, 0, s, t, imm8);
        case 1:
            return make(Op::kL16ui, 3, 0, s, t, imm8 << 1);
        case 2:
            return make(Op::kL32i, 3, 0, s, t, imm8 << 2);
        case 4:
            return make(Op::kS8i, 3, 0, s, t, imm8);
        case 5:
            return make(Op::kS16i, 3, 0, s, t, imm8 << 1);
        case 6:
            return make(Op::kS32i, 3, 0, s, t, imm8 << 2);
        case 9:
            return make(Op::kL16si, 3, 0, s, t, imm8 << 1);
        case 0xA:
            // The immediate is 12 bits with s as its top four, so s 0xF with imm8 0xFF gives -1.
            return make(Op::kMovi, 3, 0, 0, t, sign_extend(s << 8 | imm8, 12));
        case 0xC:
            return make(Op::kAddi, 3, 0, s, t, sign_extend(imm8, 8));
        case 0xD:  // ADDMI
            // For example, imm8 0x80 gives -128 × 256 = -32768 as a byte offset; execute handles
            // it as ADDI.
            return make(Op::kAddi, 3, 0, s, t, sign_extend(imm8, 8) << 8);
        default:
            return illegal(3);
    }
}

// Branch immediates are kept as the distance from the branch itself.
Decoded decode_si(std::uint32_t w) {
    // n is bits 4-5 and m is bits 6-7; they choose the operation family.
    const std::uint32_t n = (w >> 4) & 3;
    const std::uint32_t m = (w >> 6) & 3;
    const std::uint32_t s = (w >> 8) & 0xF;
    const std::uint32_t r = (w >> 12) & 0xF;
    // The stored distance counts from the branch itself, so it is the field plus 4. For example,
    // imm8 0xFC (-4) gives 0, a branch to itself.
    const std::uint32_t imm8 = 4 + sign_extend((w >> 16) & 0xFF, 8);
    switch (n) {
        case 0:
            return make(Op::kJ, 3, 0, 0, 0, 4 + sign_extend(w >> 6, 18));
        case 1: {
            static constexpr Op kOps[] = {Op::kBeqz, Op::kBnez, Op::kBltz, Op::kBgez};
            // The BEQZ family uses a 12-bit offset taken from bit 12 upward.
            return make(kOps[m], 3, 0, s, 0, 4 + sign_extend(w >> 12, 12));
        }
        case 2: {
            static constexpr Op kOps[] = {Op::kBeqi, Op::kBnei, Op::kBlti, Op::kBgei};
            return make(kOps[m], 3, r, s, 0, imm8);
        }
        default:
            if (m == 0)  // ENTRY as, frame size in 8-byte units
                return make(Op::kEntry, 3, 0, s, 0, ((w >> 12) & 0xFFF) << 3);
            if (m == 1)  // BF, BT, LOOP*: options this core lacks
                return illegal(3);
            // For BLTUI and BGEUI, r indexes kB4ConstU.
            return make(m == 2 ? Op::kBltui : Op::kBgeui, 3, r, s, 0, imm8);
    }
}

Decoded decode_b(std::uint32_t w) {
    const std::uint32_t t = (w >> 4) & 0xF;
    const std::uint32_t s = (w >> 8) & 0xF;
    const std::uint32_t r = (w >> 12) & 0xF;
    const std::uint32_t offset = 4 + sign_extend((w >> 16) & 0xFF, 8);
    static constexpr Op kOps[] = {Op::kBnone, Op::kBeq,  Op::kBlt,  Op::kBltu, Op::kBall, Op::kBbc,
                                  Op::kBbci,  Op::kBbci, Op::kBany, Op::kBne,  Op::kBge,  Op::kBgeu,
                                  Op::kBnall, Op::kBbs,  Op::kBbsi, Op::kBbsi};
    // BBCI and BBSI each fill two table slots, because bit 0 of r also supplies the high bit of
    // the bit number.
    const Op op = kOps[r];
    if (op == Op::kBbci || op == Op::kBbsi)  // bit number 16·r[0] + t, kept in r
        return make(op, 3, 16 * (r & 1) + t, s, 0, offset);
    return make(op, 3, 0, s, t, offset);
}

// These are the 16-bit forms with op0 8 to 13. Each is given length 2 so execute steps over 2
// bytes.
Decoded decode_density(std::uint32_t w) {
    const std::uint32_t op0 = w & 0xF;
    const std::uint32_t t = (w >> 4) & 0xF;
    const std::uint32_t s = (w >> 8) & 0xF;
    const std::uint32_t r = (w >> 12) & 0xF;
    switch (op0) {
        case 8:
            // r counts words, so r 3 becomes offset 12.
            return make(Op::kL32i, 2, 0, s, t, r << 2);
        case 9:
            return make(Op::kS32i, 2, 0, s, t, r << 2);
        case 0xA:
            return make(Op::kAdd, 2, r, s, t);
        case 0xB:
            // The destination r is placed in the t slot, so execute's a[in.t] = as + imm writes
            // it. A t field of 0 stands for -1.
            return make(Op::kAddi, 2, 0, s, r, t == 0 ? 0xFFFFFFFF : t);
        case 0xC: {
            if ((t & 8) == 0) {
                // The 7-bit value wraps at 96: t 7 with r 0xF gives 127, which becomes -1. Values
                // range from -32 to 95.
                const std::uint32_t v = 16 * (t & 7) + r;
                return make(Op::kMovi, 2, 0, 0, s, v < 96 ? v : v - 128);
            }
            // The offset is unsigned, so these branches only go forward. For example, t & 3 equal
            // to 2 with r 1 gives 4 + 32 + 1 = 37.
            const std::uint32_t offset = 4 + 16 * (t & 3) + r;
            return make((t & 4) ? Op::kBnez : Op::kBeqz, 2, 0, s, 0, offset);
        }
        case 0xD:
            if (r == 0)
                return make(Op::kMov, 2, 0, s, t);
            if (r == 0xF) {
                switch (t) {
                    case 0:
                        return s == 0 ? make(Op::kRet, 2, 0, 0, 0) : illegal(2);
                    case 1:
                        // This is RETW.N, which is windowed.
                        return make(Op::kWindowed, 2, 0, 0, 0);
                    case 2:
                        return make(Op::kBreak, 2, 0, s, 0);
                    case 3:
                        return s == 0 ? make(Op::kNop, 2, 0, 0, 0) : illegal(2);
                    default:
                        return illegal(2);
                }
            }
            return illegal(2);
        default:
            return illegal(2);
    }
}

}  // namespace

XtensaCpu::Decoded XtensaCpu::decode(std::uint32_t w) {
    // The low four bits are op0. The density decoders read only the low 16 of the 24 bits step
    // passes in.
    switch (w & 0xF) {
        case 0:
            return decode_qrst(w);
        case 1:
            // A 16-bit field with ones above it makes a negative word count. For example, field
            // 0xFFFF gives 0xFFFFFFFF << 2, which is -4. execute adds this to the aligned address
            // after the instruction.
            return make(Op::kL32r, 3, 0, 0, (w >> 4) & 0xF, (0xFFFF0000u | (w >> 8)) << 2);
        case 2:
            return decode_lsai(w);
        case 5:
            // A nonzero n means CALL4, CALL8 or CALL12, which are windowed.
            if (((w >> 4) & 3) != 0)
                return make(Op::kWindowed, 3, 0, 0, 0);
            // This is a word count; execute adds it to (pc & ~3) + 4.
            return make(Op::kCall0, 3, 0, 0, 0, sign_extend(w >> 6, 18) << 2);
        case 6:
            return decode_si(w);
        case 7:
            return decode_b(w);
        case 3:  // floating-point loads and stores
        case 4:  // MAC16
            return illegal(3);
        default:
            return decode_density(w);
    }
}

XtensaCpu::XtensaCpu(XtensaBus& bus, std::uint32_t entry)
    : bus_(bus),
      code_(bus.code_window()),
      decoded_(code_.size),
      data_(bus.data_window()),
      pc_(entry) {
    specials_[kVecbase] = 0x40000000;
}

XtensaCpu::State XtensaCpu::run(std::uint64_t count) {
    if (state_ != State::kRunning)
        return state_;
    // At most count instructions run. A CPU that is faulted or waiting returns at once with its
    // state unchanged.
    for (std::uint64_t done = 0; done < count; ++done) {
        if (!step()) {
            // Only a CPU still marked running becomes kFaulted, so WAITI's kWaiting survives the
            // false return.
            if (state_ == State::kRunning)
                state_ = State::kFaulted;
            break;
        }
        // CCOUNT reads the count so far.
        ++retired_;
    }
    return state_;
}

bool XtensaCpu::fault(const char* reason) {
    // Returning false lets callers write return fault(...); the state change is left to run.
    fault_reason_ = reason;
    return false;
}

bool XtensaCpu::step() {
    const std::uint32_t offset = pc_ - code_.base;
    // The fast path needs 4 bytes inside the window even for a 2-byte instruction, so the last
    // three bytes of the window go through the bus.
    if (offset < code_.size && code_.size - offset >= 4) {
        std::uint32_t bytes;
        std::memcpy(&bytes, code_.bytes + offset, 4);
        bytes &= 0xFFFFFF;
        Cached& cached = decoded_[offset];
        // A length of 0 marks an offset never decoded. Comparing the bytes catches code rewritten
        // in place, so a stale decode is never reused.
        if (cached.decoded.length == 0 || cached.bytes != bytes) {
            cached.decoded = decode(bytes);
            cached.bytes = bytes;
        }
        return execute(cached.decoded);
    }
    std::uint32_t bytes = 0;
    if (!bus_.fetch(pc_, bytes)) {
        // Where nothing can be fetched, the bus may run a native routine on the registers.
        // Execution then resumes at a_[0], as a return would.
        if (!bus_.call_native(pc_, a_))
            return fault("no code at this address");
        pc_ = a_[0];
        return true;
    }
    return execute(decode(bytes));
}

bool XtensaCpu::load(std::uint32_t address, int bytes, std::uint32_t& value) {
    // Sizes 1, 2 and 4 give masks 0, 1 and 3, so a 4-byte load at an address ending in 2 faults.
    if (address & (bytes - 1))
        return fault("unaligned load");
    // Aligned, so inside a window when its first byte is (sizes are words).
    if (address - data_.base < data_.size) {
        // value is zeroed first so that a 1- or 2-byte copy leaves the upper bytes clear.
        value = 0;
        std::memcpy(&value, data_.bytes + (address - data_.base), static_cast<std::size_t>(bytes));
        return true;
    }
    // The code window serves only word loads, such as L32R literals. Narrower loads from code go
    // to the bus.
    if (bytes == 4 && address - code_.base < code_.size) {
        std::memcpy(&value, code_.bytes + (address - code_.base), 4);
        return true;
    }
    if (!bus_.load(address, bytes, value))
        return fault("load from where nothing answers");
    return true;
}

bool XtensaCpu::store(std::uint32_t address, int bytes, std::uint32_t value) {
    if (address & (bytes - 1))
        return fault("unaligned store");
    // A store never writes the code window directly; it goes to the bus. Changed code is then
    // caught by the byte comparison in step.
    if (address - data_.base < data_.size) {
        std::memcpy(data_.bytes + (address - data_.base), &value, static_cast<std::size_t>(bytes));
        return true;
    }
    if (!bus_.store(address, bytes, value))
        return fault("store to where nothing answers");
    return true;
}

std::uint32_t XtensaCpu::special(int number) const {
    std::uint32_t value = 0;
    // The success flag is ignored, so a register the core lacks reads as 0.
    read_special(number, value);
    return value;
}

void XtensaCpu::set_special(int number, std::uint32_t value) {
    // The result is discarded; a register the core lacks only leaves fault_reason_ set.
    write_special(number, value);
}

namespace {

// The special registers an LX106 has (an RSR/WSR of any other one is an
// illegal instruction there).
bool lx106_has(int number) {
    switch (number) {
        case XtensaCpu::kSar:
        case XtensaCpu::kLitbase:
        case 96:   // IBREAKENABLE
        case 128:  // IBREAKA0
        case 144:  // DBREAKA0
        case 160:  // DBREAKC0
        case XtensaCpu::kEpc1:
        case 178:  // EPC2
        case 179:  // EPC3
        case 192:  // DEPC
        case 194:  // EPS2
        case 195:  // EPS3
        case XtensaCpu::kExcsave1:
        case 210:  // EXCSAVE2
        case 211:  // EXCSAVE3
        case XtensaCpu::kInterrupt:
        case XtensaCpu::kIntclear:
        case XtensaCpu::kIntenable:
        case XtensaCpu::kPs:
        case XtensaCpu::kVecbase:
        case XtensaCpu::kExccause:
        case 233:  // DEBUGCAUSE
        case XtensaCpu::kCcount:
        case XtensaCpu::kPrid:
        case 236:  // ICOUNT
        case 237:  // ICOUNTLEVEL
        case 238:  // EXCVADDR
        case XtensaCpu::kCcompare0:
            return true;
        default:
            return false;
    }
}

}  // namespace

// SAR, PS and INTENABLE live in their own fields, CCOUNT is derived, and INTCLEAR reads as 0.
// Every other register the core has comes from specials_.
bool XtensaCpu::read_special(int number, std::uint32_t& value) const {
    if (!lx106_has(number))
        return false;
    switch (number) {
        case kSar:
            value = sar_;
            return true;
        case kPs:
            value = ps_;
            return true;
        case kIntenable:
            value = intenable_;
            return true;
        case kCcount:
            // Writing 100 at cycle 40 stores an offset of 60, so at cycle 50 the register reads
            // 110. The sum wraps modulo 2^32.
            value = static_cast<std::uint32_t>(cycles()) + ccount_offset_;
            return true;
        case kIntclear:
            value = 0;
            return true;
        default:
            value = specials_[number];
            return true;
    }
}

bool XtensaCpu::write_special(int number, std::uint32_t value) {
    if (!lx106_has(number))
        return fault("special register the core lacks");
    switch (number) {
        case kSar:
            // Six bits are kept because SSL and SSA8B can set SAR to 32.
            sar_ = value & 0x3F;
            return true;
        case kPs:
            ps_ = value;
            return true;
        case kIntenable:
            intenable_ = value;
            return true;
        case kCcount:
            ccount_offset_ = value - static_cast<std::uint32_t>(cycles());
            return true;
        case kIntclear:
            // Set bits in the written value clear the matching pending bits in INTERRUPT.
            specials_[kInterrupt] &= ~value;
            return true;
        case kInterrupt:  // a write sets software interrupts pending
            specials_[kInterrupt] |= value;
            return true;
        case kLitbase:
            // L32R always addresses relative to pc here, so enabling LITBASE faults.
            if (value & 1)
                return fault("literal base addressing is not modelled");
            specials_[number] = value;
            return true;
        case kPrid:
            // Writes to PRID are ignored.
            return true;
        default:
            specials_[number] = value;
            return true;
    }
}

// The one windowed step modelled: the ENTRY that starts code a windowed
// caller reached with CALL4/8/12 (PS.CALLINC says which, PS.WOE is set).
// The window moves by 4 × CALLINC registers, so the caller's a(4n).. are
// the new a0.., and the new as is the caller's as less the frame. Only
// the first ENTRY: a frame of our own below it would need the window
// spill handlers, which are not modelled.
bool XtensaCpu::enter_window(int s, std::uint32_t frame) {
    // CALLINC 1, 2 or 3 shifts the window by 4, 8 or 12. For example, with CALLINC 2 the caller's
    // a8 to a15 become a0 to a7, and a8 to a15 hold kStaleRegister.
    const int shift = 4 * static_cast<int>((ps_ & kPsCallInc) >> kPsCallIncShift);
    // ENTRY is refused when the caller used CALL0 or CALLX0 (CALLINC 0), when WOE is clear, or
    // once window_entered_ is set.
    if (shift == 0 || !(ps_ & kPsWoe) || window_entered_)
        return false;
    std::array<std::uint32_t, 16> moved;
    moved.fill(kStaleRegister);
    for (int i = 0; i + shift < 16; ++i)
        moved[i] = a_[i + shift];
    moved[s] = a_[s] - frame;
    a_ = moved;
    ps_ &= ~kPsCallInc;
    window_entered_ = true;
    return true;
}

bool XtensaCpu::execute(const Decoded& in) {
    std::uint32_t* a = a_.data();
    // pc_ changes only at the end. Every case that returns early leaves pc_ on the failing
    // instruction.
    const std::uint32_t here = pc_;
    std::uint32_t next = here + in.length;
    const auto branch = [&](bool taken) {
        if (taken)
            next = here + in.imm;
    };
    // Both sources are read before the switch, so an instruction whose destination is also a
    // source computes from the old value.
    const std::uint32_t as = a[in.s];
    const std::uint32_t at = a[in.t];

    switch (in.op) {
        case Op::kIllegal:
            return fault("illegal instruction");
        case Op::kWindowed:
            return fault("windowed-register instruction");
        case Op::kEntry:
            if (!enter_window(in.s, in.imm))
                return fault("windowed-register instruction");
            break;
        case Op::kBreak:
            return fault("BREAK");
        case Op::kSyscall:
            return fault("SYSCALL");
        case Op::kExceptionReturn:
            return fault("exception return outside an exception");
        case Op::kNop:
            break;
        case Op::kRet:
            next = a[0];
            break;
        case Op::kJx:
            next = as;
            break;
        case Op::kCallx0:
            // CALLX0 is always 3 bytes, so the return address is here + 3.
            a[0] = here + 3;
            next = as;
            break;
        case Op::kRsil:
            a[in.t] = ps_;
            ps_ = (ps_ & ~kPsIntLevel) | in.s;
            break;
        case Op::kWaiti:
            ps_ = (ps_ & ~kPsIntLevel) | in.s;
            // pc_ advances before stopping, so a resume continues after the WAITI. Returning false
            // with kWaiting set makes run keep that state.
            pc_ = next;
            state_ = State::kWaiting;
            fault_reason_ = "WAITI with no interrupt to wake it";
            return false;
        case Op::kAnd:
            a[in.r] = as & at;
            break;
        case Op::kOr:
            a[in.r] = as | at;
            break;
        case Op::kXor:
            a[in.r] = as ^ at;
            break;
        case Op::kSsr:
            sar_ = as & 0x1F;
            break;
        case Op::kSsl:
            // For example, a shift of 1 gives SAR 31, and SLL then computes (as << 32) >> 31,
            // which is as << 1.
            sar_ = 32 - (as & 0x1F);
            break;
        case Op::kSsa8l:
            sar_ = (as & 3) * 8;
            break;
        case Op::kSsa8b:
            // For example, the low bits 1 give SAR 24.
            sar_ = 32 - (as & 3) * 8;
            break;
        case Op::kSsai:
            sar_ = in.imm;
            break;
        case Op::kNsa: {
            // The result counts redundant sign bits. For example, 1 gives 31 - 1 = 30, while 0 and
            // -1 both give 31.
            const std::uint32_t magnitude = static_cast<std::int32_t>(as) < 0 ? ~as : as;
            a[in.t] = static_cast<std::uint32_t>(std::countl_zero(magnitude)) - 1;
            break;
        }
        case Op::kNsau:
            a[in.t] = static_cast<std::uint32_t>(std::countl_zero(as));
            break;
        case Op::kNeg:
            a[in.r] = 0u - at;
            break;
        case Op::kAbs:
            a[in.r] = static_cast<std::int32_t>(at) < 0 ? 0u - at : at;
            break;
        case Op::kAdd:
            a[in.r] = as + at;
            break;
        case Op::kAddx2:
            a[in.r] = (as << 1) + at;
            break;
        case Op::kAddx4:
            a[in.r] = (as << 2) + at;
            break;
        case Op::kAddx8:
            a[in.r] = (as << 3) + at;
            break;
        case Op::kSub:
            a[in.r] = as - at;
            break;
        case Op::kSubx2:
            a[in.r] = (as << 1) - at;
            break;
        case Op::kSubx4:
            a[in.r] = (as << 2) - at;
            break;
        case Op::kSubx8:
            a[in.r] = (as << 3) - at;
            break;
        case Op::kSlli:
            // An immediate of 32 comes from a field of 0 and yields 0, since a 32-bit shift by 32
            // is undefined in C++.
            a[in.r] = in.imm >= 32 ? 0 : as << in.imm;
            break;
        case Op::kSrai:
            a[in.r] = static_cast<std::uint32_t>(static_cast<std::int32_t>(at) >> in.imm);
            break;
        case Op::kSrli:
            a[in.r] = at >> in.imm;
            break;
        case Op::kSrc:
            // as:at forms one 64-bit value shifted right by SAR. For example, SAR 8 gives at >> 8
            // with as's low byte on top.
            a[in.r] = static_cast<std::uint32_t>((std::uint64_t{as} << 32 | at) >> sar_);
            break;
        case Op::kSrl:
            a[in.r] = static_cast<std::uint32_t>(std::uint64_t{at} >> sar_);
            break;
        case Op::kSll:
            a[in.r] = static_cast<std::uint32_t>((std::uint64_t{as} << 32) >> sar_);
            break;
        case Op::kSra:
            a[in.r] = static_cast<std::uint32_t>(
                static_cast<std::int64_t>(static_cast<std::int32_t>(at)) >> sar_);
            break;
        case Op::kMul16u:
            // A 16 by 16 unsigned product always fits in 32 bits.
            a[in.r] = (as & 0xFFFF) * (at & 0xFFFF);
            break;
        case Op::kMul16s:
            a[in.r] = static_cast<std::uint32_t>(std::int32_t{static_cast<std::int16_t>(as)} *
                                                 std::int32_t{static_cast<std::int16_t>(at)});
            break;
        case Op::kMull:
            a[in.r] = as * at;
            break;
        case Op::kRsr: {
            std::uint32_t value = 0;
            if (!read_special(static_cast<int>(in.imm), value))
                return fault("special register the core lacks");
            a[in.t] = value;
            break;
        }
        case Op::kWsr:
            // write_special records its own fault reason, so a failure here just returns.
            if (!write_special(static_cast<int>(in.imm), at))
                return false;
            break;
        case Op::kXsr: {
            std::uint32_t old = 0;
            // Both directions are checked before the destination is written, so a faulting XSR
            // leaves the register unchanged.
            if (!read_special(static_cast<int>(in.imm), old))
                return fault("special register the core lacks");
            if (!write_special(static_cast<int>(in.imm), at))
                return false;
            a[in.t] = old;
            break;
        }
        case Op::kMoveqz:
            if (at == 0)
                a[in.r] = as;
            break;
        case Op::kMovnez:
            if (at != 0)
                a[in.r] = as;
            break;
        case Op::kMovltz:
            if (static_cast<std::int32_t>(at) < 0)
                a[in.r] = as;
            break;
        case Op::kMovgez:
            if (static_cast<std::int32_t>(at) >= 0)
                a[in.r] = as;
            break;
        case Op::kExtui: {
            const std::uint32_t shift = in.imm & 0x1F;
            const std::uint32_t width = (in.imm >> 5) + 1;
            const std::uint32_t mask = width >= 32 ? 0xFFFFFFFF : (1u << width) - 1;
            a[in.r] = (at >> shift) & mask;
            break;
        }
        case Op::kL32r: {
            std::uint32_t value = 0;
            // For example, with here at 0x40080001 and imm -4, the address is 0x40080004 - 4 =
            // 0x40080000.
            if (!load(((here + 3) & ~3u) + in.imm, 4, value))
                return false;
            a[in.t] = value;
            break;
        }
        case Op::kL8ui:
        case Op::kL16ui:
        case Op::kL16si:
        case Op::kL32i: {
            const int bytes = in.op == Op::kL8ui ? 1 : in.op == Op::kL32i ? 4 : 2;
            std::uint32_t value = 0;
            if (!load(as + in.imm, bytes, value))
                return false;
            // L16UI stays zero-extended because load clears value before copying.
            a[in.t] = in.op == Op::kL16si ? sign_extend(value & 0xFFFF, 16) : value;
            break;
        }
        case Op::kS8i:
            if (!store(as + in.imm, 1, at & 0xFF))
                return false;
            break;
        case Op::kS16i:
            if (!store(as + in.imm, 2, at & 0xFFFF))
                return false;
            break;
        case Op::kS32i:
            if (!store(as + in.imm, 4, at))
                return false;
            break;
        case Op::kMovi:
            a[in.t] = in.imm;
            break;
        case Op::kAddi:
            // ADDI, ADDMI and ADDI.N all arrive here; only the immediate differs.
            a[in.t] = as + in.imm;
            break;
        case Op::kMov:
            a[in.t] = as;
            break;
        case Op::kCall0:
            a[0] = here + 3;
            // For example, with here at 0x40080002 and imm 8, the target is 0x40080000 + 8 + 4 =
            // 0x4008000C.
            next = (here & ~3u) + in.imm + 4;
            break;
        case Op::kJ:
            next = here + in.imm;
            break;
        case Op::kBeqz:
            branch(as == 0);
            break;
        case Op::kBnez:
            branch(as != 0);
            break;
        case Op::kBltz:
            branch(static_cast<std::int32_t>(as) < 0);
            break;
        case Op::kBgez:
            branch(static_cast<std::int32_t>(as) >= 0);
            break;
        case Op::kBeqi:
            // In the immediate compare forms, r indexes a constant table rather than naming a
            // register.
            branch(as == kB4Const[in.r]);
            break;
        case Op::kBnei:
            branch(as != kB4Const[in.r]);
            break;
        case Op::kBlti:
            branch(static_cast<std::int32_t>(as) < static_cast<std::int32_t>(kB4Const[in.r]));
            break;
        case Op::kBgei:
            branch(static_cast<std::int32_t>(as) >= static_cast<std::int32_t>(kB4Const[in.r]));
            break;
        case Op::kBltui:
            branch(as < kB4ConstU[in.r]);
            break;
        case Op::kBgeui:
            branch(as >= kB4ConstU[in.r]);
            break;
        case Op::kBnone:
            branch((as & at) == 0);
            break;
        case Op::kBeq:
            branch(as == at);
            break;
        case Op::kBlt:
            branch(static_cast<std::int32_t>(as) < static_cast<std::int32_t>(at));
            break;
        case Op::kBltu:
            branch(as < at);
            break;
        case Op::kBall:
            // BALL is taken when every bit set in at is also set in as; BNALL is its opposite.
            branch((~as & at) == 0);
            break;
        case Op::kBbc:
            // BBC and BBS take the bit number from the low 5 bits of at.
            branch(((as >> (at & 0x1F)) & 1) == 0);
            break;
        case Op::kBbci:
            // For BBCI and BBSI, r holds the bit number, from 0 to 31, set up by decode_b.
            branch(((as >> in.r) & 1) == 0);
            break;
        case Op::kBany:
            branch((as & at) != 0);
            break;
        case Op::kBne:
            branch(as != at);
            break;
        case Op::kBge:
            branch(static_cast<std::int32_t>(as) >= static_cast<std::int32_t>(at));
            break;
        case Op::kBgeu:
            branch(as >= at);
            break;
        case Op::kBnall:
            branch((~as & at) != 0);
            break;
        case Op::kBbs:
            branch(((as >> (at & 0x1F)) & 1) != 0);
            break;
        case Op::kBbsi:
            branch(((as >> in.r) & 1) != 0);
            break;
    }
    // pc_ is reached only when the instruction succeeded, so a fault never advances it.
    pc_ = next;
    return true;
}

}  // namespace vchip
