// The simulated chip's processor, one instruction kind per row: each row is
// assembled code (GNU as, rv32imac) that leaves its result in a2 and ends
// on an illegal instruction.

#include <QTest>

#include <cstring>
#include <vector>

#include "sim/riscv_cpu.h"

using Halves = std::vector<std::uint16_t>;
// Registering the type lets Halves be used as a QTest column type.
Q_DECLARE_METATYPE(Halves)

namespace {

// Code is copied to the start of RAM, and the CPU is constructed to start there. Return addresses
// in the jump rows are counted from 0x1000.
constexpr std::uint32_t kRamBase = 0x1000;
// RAM is 0x200 bytes, so a row's code can be at most 256 halves, and memory rows use 0x1100,
// inside RAM and past the code.
constexpr std::uint32_t kRamSize = 0x200;
// This is the only address call_native accepts; a jump anywhere else outside RAM faults on fetch.
constexpr std::uint32_t kNativeRoutine = 0x40000000;
// These are register indices 10 and 12, the ABI's a0 and a2, used to read results out of cpu.reg.
constexpr int kA0 = 10;
constexpr int kA2 = 12;

// RAM at 0x1000 and one native routine that adds 1 to a0.
class TestBus : public vchip::RiscvBus {
  public:
    // The code is copied byte for byte and the rest of RAM stays zero, so running past the code
    // also meets zero halves.
    explicit TestBus(const Halves& code) : ram_(kRamSize, 0) {
        std::memcpy(ram_.data(), code.data(), code.size() * 2);
    }
    // Fetching goes through load, so an out-of-range fetch fails exactly like a load. The "jump
    // where nothing is" row depends on this.
    bool fetch(std::uint32_t address, std::uint16_t& half) override {
        std::uint32_t value = 0;
        if (!load(address, 2, value))
            return false;
        half = static_cast<std::uint16_t>(value);
        return true;
    }
    // The whole access must lie inside [0x1000, 0x1200): a 4-byte load at 0x11FE fails, one at
    // 0x11FC succeeds. Bytes are assembled least significant first.
    bool load(std::uint32_t address, int bytes, std::uint32_t& value) override {
        if (address < kRamBase || address + bytes > kRamBase + kRamSize)
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint32_t{ram_[address - kRamBase + i]} << (8 * i);
        return true;
    }
    // Stores use the same bounds as loads and write the low `bytes` bytes of value, least
    // significant first.
    bool store(std::uint32_t address, int bytes, std::uint32_t value) override {
        if (address < kRamBase || address + bytes > kRamBase + kRamSize)
            return false;
        for (int i = 0; i < bytes; ++i)
            ram_[address - kRamBase + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return true;
    }
    // The routine adds 1 to a0 in the register file it is given. The last instruction row sets a0
    // to 41 and expects 42 in a2 after `mv a2, a0`, so execution must continue after the calling
    // jalr.
    bool call_native(std::uint32_t address, std::array<std::uint32_t, 32>& x) override {
        if (address != kNativeRoutine)
            return false;
        x[kA0] += 1;
        return true;
    }

  private:
    // This backs the whole RAM window, one byte per address from kRamBase.
    std::vector<std::uint8_t> ram_;
};

}  // namespace

class TestRiscvCpu : public QObject {
    Q_OBJECT

  private slots:
    void instruction_result_data();
    void instruction_result();
    void fault_stops_the_processor_data();
    void fault_stops_the_processor();
};

void TestRiscvCpu::instruction_result_data() {
    QTest::addColumn<Halves>("code");
    QTest::addColumn<std::uint32_t>("expected");
    // A 32-bit instruction spans two halves, low half first, and every row ends on a 0x0000 half.
    // Here lui puts 0xABCDE into the top 20 bits: 0xABCDE << 12 = 0xabcde000.
    QTest::newRow("lui a2, 0xABCDE") << Halves{0xe637, 0xabcd, 0x0000} << 0xabcde000u;
    // auipc adds 1 << 12 to its own address: 0x1000 + 0x1000 = 0x2000.
    QTest::newRow("auipc a2, 1") << Halves{0x1617, 0x0000, 0x0000} << 0x2000u;
    // 100 - 101 = -1, read back as 0xffffffff.
    QTest::newRow("li a0, 100; addi a2, a0, -101")
        << Halves{0x0513, 0x0640, 0x0613, 0xf9b5, 0x0000} << 0xffffffffu;
    // slti compares signed, so -5 < 3 gives 1. sltiu in the next row sees 0xfffffffb, which is not
    // below 3, so it gives 0.
    QTest::newRow("li a0, -5; slti a2, a0, 3") << Halves{0x556d, 0x2613, 0x0035, 0x0000} << 1u;
    QTest::newRow("li a0, -5; sltiu a2, a0, 3") << Halves{0x556d, 0x3613, 0x0035, 0x0000} << 0u;
    QTest::newRow("li a0, 0xF0; xori a2, a0, 0xFF")
        << Halves{0x0513, 0x0f00, 0x4613, 0x0ff5, 0x0000} << 0x0fu;
    QTest::newRow("li a0, 0xF0; ori a2, a0, 0x0F")
        << Halves{0x0513, 0x0f00, 0x6613, 0x00f5, 0x0000} << 0xffu;
    // 0x1234 & 0xF0 = 0x30; the li needs two instructions because 0x1234 does not fit a short
    // immediate.
    QTest::newRow("li a0, 0x1234; andi a2, a0, 0xF0")
        << Halves{0x6505, 0x0513, 0x2345, 0x7613, 0x0f05, 0x0000} << 0x30u;
    // 3 << 30 = 0xc0000000, which checks that the shifted-out bit 31 and the sign bit are handled.
    QTest::newRow("li a0, 3; slli a2, a0, 30")
        << Halves{0x450d, 0x1613, 0x01e5, 0x0000} << 0xc0000000u;
    // -16 is 0xfffffff0. A logical shift right by 28 gives 0xf, while the arithmetic shift by 2 in
    // the next row keeps the sign: -4 = 0xfffffffc.
    QTest::newRow("li a0, -16; srli a2, a0, 28") << Halves{0x5541, 0x5613, 0x01c5, 0x0000} << 0xfu;
    QTest::newRow("li a0, -16; srai a2, a0, 2")
        << Halves{0x5541, 0x5613, 0x4025, 0x0000} << 0xfffffffcu;
    QTest::newRow("li a0, 7; li a1, 9; sub a2, a0, a1")
        << Halves{0x451d, 0x45a5, 0x0633, 0x40b5, 0x0000} << 0xfffffffeu;
    // Register shifts use only the low 5 bits of a1: 35 & 31 = 3, so 1 << 3 = 8.
    QTest::newRow("li a0, 1; li a1, 35; sll a2, a0, a1")
        << Halves{0x4505, 0x0593, 0x0230, 0x1633, 0x00b5, 0x0000} << 8u;
    QTest::newRow("li a0, -1; li a1, 1; slt a2, a0, a1")
        << Halves{0x557d, 0x4585, 0x2633, 0x00b5, 0x0000} << 1u;
    QTest::newRow("li a0, -1; li a1, 1; sltu a2, a0, a1")
        << Halves{0x557d, 0x4585, 0x3633, 0x00b5, 0x0000} << 0u;
    // Arithmetic shift of -8 by 1 gives -4 = 0xfffffffc.
    QTest::newRow("li a0, -8; li a1, 1; sra a2, a0, a1")
        << Halves{0x5561, 0x4585, 0x5633, 0x40b5, 0x0000} << 0xfffffffcu;
    // 0x10000 × 0x30000 = 0x300000000. mul keeps the low word, 0, and mulhu in the next row keeps
    // the high word, 3.
    QTest::newRow("li a0, 0x10000; li a1, 0x30000; mul a2, a0, a1")
        << Halves{0x6541, 0x05b7, 0x0003, 0x0633, 0x02b5, 0x0000} << 0u;
    QTest::newRow("li a0, 0x10000; li a1, 0x30000; mulhu a2, a0, a1")
        << Halves{0x6541, 0x05b7, 0x0003, 0x3633, 0x02b5, 0x0000} << 3u;
    // -2 × 3 = -6, whose 64-bit high word is all ones. mulhsu treats 3 as unsigned, and since 3 is
    // small it gives the same result.
    QTest::newRow("li a0, -2; li a1, 3; mulh a2, a0, a1")
        << Halves{0x5579, 0x458d, 0x1633, 0x02b5, 0x0000} << 0xffffffffu;
    QTest::newRow("li a0, -2; li a1, 3; mulhsu a2, a0, a1")
        << Halves{0x5579, 0x458d, 0x2633, 0x02b5, 0x0000} << 0xffffffffu;
    // Division truncates toward zero: -7 / 2 = -3 (0xfffffffd), and rem gives the matching
    // remainder -1.
    QTest::newRow("li a0, -7; li a1, 2; div a2, a0, a1")
        << Halves{0x5565, 0x4589, 0x4633, 0x02b5, 0x0000} << 0xfffffffdu;
    QTest::newRow("li a0, -7; li a1, 2; rem a2, a0, a1")
        << Halves{0x5565, 0x4589, 0x6633, 0x02b5, 0x0000} << 0xffffffffu;
    // Division by zero does not trap: divu gives all ones, and remu in the next row gives the
    // dividend, 7.
    QTest::newRow("li a0, 7; li a1, 0; divu a2, a0, a1")
        << Halves{0x451d, 0x4581, 0x5633, 0x02b5, 0x0000} << 0xffffffffu;
    QTest::newRow("li a0, 7; li a1, 0; remu a2, a0, a1")
        << Halves{0x451d, 0x4581, 0x7633, 0x02b5, 0x0000} << 7u;
    // Signed overflow: 0x80000000 / -1 gives 0x80000000 back rather than faulting.
    QTest::newRow("li a0, 0x80000000; li a1, -1; div a2, a0, a1")
        << Halves{0x0537, 0x8000, 0x55fd, 0x4633, 0x02b5, 0x0000} << 0x80000000u;
    // In the branch rows, a2 ends as 5 if the branch is taken and skips `li a2, 6`, and as 6 if it
    // falls through. Here beq is taken, bge 1 ≥ 2 is not, and bltu 0xffffffff < 2 is not.
    QTest::newRow("li a0, 1; li a1, 1; li a2, 5; beq a0, a1, 1f; li a2, 6; 1: nop")
        << Halves{0x4505, 0x4585, 0x4615, 0x0363, 0x00b5, 0x4619, 0x0001, 0x0000} << 5u;
    QTest::newRow("li a0, 1; li a1, 2; li a2, 5; bge a0, a1, 1f; li a2, 6; 1: nop")
        << Halves{0x4505, 0x4589, 0x4615, 0x5363, 0x00b5, 0x4619, 0x0001, 0x0000} << 6u;
    QTest::newRow("li a0, -1; li a1, 2; li a2, 5; bltu a0, a1, 1f; li a2, 6; 1: nop")
        << Halves{0x557d, 0x4589, 0x4615, 0x6363, 0x00b5, 0x4619, 0x0001, 0x0000} << 6u;
    // jal sits at 0x1000 and is 4 bytes long, so the link value is 0x1004.
    QTest::newRow("jal a2, 1f; 1: nop") << Halves{0x066f, 0x0040, 0x0001, 0x0000} << 0x1004u;
    // la becomes auipc plus addi, eight bytes in all, so a0 points past the skipped `li a2, 6`.
    QTest::newRow("la a0, 1f; li a2, 5; jalr zero, 0(a0); li a2, 6; 1: nop")
        << Halves{0x0517, 0x0000, 0x0513, 0x0105, 0x4615, 0x0067, 0x0005, 0x4619, 0x0001, 0x0000}
        << 5u;
    // The word store and load at 0x1104 round-trip -2 unchanged.
    QTest::newRow("li a0, 0x1100; li a1, -2; sw a1, 4(a0); lw a2, 4(a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x55f9, 0xc14c, 0x4150, 0x0000} << 0xfffffffeu;
    // lb sign-extends the stored 0x80 to 0xffffff80, while lbu in the next row zero-extends it to
    // 0x80.
    QTest::newRow("li a0, 0x1100; li a1, 0x80; sb a1, 1(a0); lb a2, 1(a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x0593, 0x0800, 0x00a3, 0x00b5, 0x0603, 0x0015, 0x0000}
        << 0xffffff80u;
    QTest::newRow("li a0, 0x1100; li a1, 0x80; sb a1, 1(a0); lbu a2, 1(a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x0593, 0x0800, 0x00a3, 0x00b5, 0x4603, 0x0015, 0x0000}
        << 0x80u;
    // lh sign-extends 0x8001 to 0xffff8001, while lhu in the next row keeps 0x8001.
    QTest::newRow("li a0, 0x1100; li a1, 0x8001; sh a1, 2(a0); lh a2, 2(a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x65a1, 0x0585, 0x1123, 0x00b5, 0x1603, 0x0025, 0x0000}
        << 0xffff8001u;
    QTest::newRow("li a0, 0x1100; li a1, 0x8001; sh a1, 2(a0); lhu a2, 2(a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x65a1, 0x0585, 0x1123, 0x00b5, 0x5603, 0x0025, 0x0000}
        << 0x8001u;
    // amoadd.w stores 5 + 3 = 8, and the final lw reads the memory, not the old value.
    QTest::newRow(
        "li a0, 0x1100; li a1, 5; sw a1, 0(a0); li a1, 3; amoadd.w a2, a1, (a0); lw a2, 0(a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x4595, 0xc10c, 0x458d, 0x262f, 0x00b5, 0x4110, 0x0000}
        << 8u;
    // amoswap.w returns the old memory value, 5, in a2.
    QTest::newRow("li a0, 0x1100; li a1, 5; sw a1, 0(a0); li a1, 3; amoswap.w a2, a1, (a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x4595, 0xc10c, 0x458d, 0x262f, 0x08b5, 0x0000} << 5u;
    // sc.w writes 0 to a2 on success after lr.w reserved the address. The next row has no lr.w, so
    // sc.w fails and writes 1.
    QTest::newRow("li a0, 0x1100; lr.w a1, (a0); li a1, 9; sc.w a2, a1, (a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x25af, 0x1005, 0x45a5, 0x262f, 0x18b5, 0x0000} << 0u;
    QTest::newRow("li a0, 0x1100; li a1, 9; sc.w a2, a1, (a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x45a5, 0x262f, 0x18b5, 0x0000} << 1u;
    // amomin.w compares signed, so min(-3, 2) = -3 stays. amomaxu.w in the next row compares
    // unsigned, where 0xfffffffd beats 2, so it also stays.
    QTest::newRow(
        "li a0, 0x1100; li a1, -3; sw a1, 0(a0); li a1, 2; amomin.w a2, a1, (a0); lw a2, 0(a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x55f5, 0xc10c, 0x4589, 0x262f, 0x80b5, 0x4110, 0x0000}
        << 0xfffffffdu;
    QTest::newRow(
        "li a0, 0x1100; li a1, -3; sw a1, 0(a0); li a1, 2; amomaxu.w a2, a1, (a0); lw a2, 0(a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x55f5, 0xc10c, 0x4589, 0x262f, 0xe0b5, 0x4110, 0x0000}
        << 0xfffffffdu;
    // Writing 8 and then clearing immediate 8 leaves 0. The mscratch row sets bit 3 and reads it
    // back without changing it, since it ORs with zero.
    QTest::newRow("li a0, 8; csrw mstatus, a0; csrci mstatus, 8; csrr a2, mstatus")
        << Halves{0x4521, 0x1073, 0x3005, 0x7073, 0x3004, 0x2673, 0x3000, 0x0000} << 0u;
    QTest::newRow("li a0, 8; csrs mscratch, a0; csrrs a2, mscratch, zero")
        << Halves{0x4521, 0x2073, 0x3405, 0x2673, 0x3400, 0x0000} << 8u;
    // 0x1100 - 32 = 0x10e0.
    QTest::newRow("li sp, 0x1100; c.addi16sp sp, -32; mv a2, sp")
        << Halves{0x1137, 0x0000, 0x6111, 0x713d, 0x860a, 0x0000} << 0x10e0u;
    // c.addi4spn adds 8 to sp: 0x1100 + 8 = 0x1108.
    QTest::newRow("li sp, 0x1100; c.addi4spn a2, sp, 8")
        << Halves{0x1137, 0x0000, 0x6111, 0x0030, 0x0000} << 0x1108u;
    QTest::newRow("li sp, 0x1100; li a1, 77; c.swsp a1, 12(sp); c.lwsp a2, 12(sp)")
        << Halves{0x1137, 0x0000, 0x6111, 0x0593, 0x04d0, 0xc62e, 0x4632, 0x0000} << 77u;
    QTest::newRow("li a0, 0x1100; li a1, 66; c.sw a1, 4(a0); c.lw a2, 4(a0)")
        << Halves{0x6505, 0x0513, 0x1005, 0x0593, 0x0420, 0xc14c, 0x4150, 0x0000} << 66u;
    // c.li sign-extends its 6-bit immediate, so -3 becomes 0xfffffffd.
    QTest::newRow("c.li a2, -3") << Halves{0x5675, 0x0000} << 0xfffffffdu;
    // 3 + (-5) = -2, read back as 0xfffffffe.
    QTest::newRow("c.li a2, 3; c.addi a2, -5") << Halves{0x460d, 0x166d, 0x0000} << 0xfffffffeu;
    // c.lui with 0xFFFFE yields 0xffffe000, with the upper bits taken from the sign.
    QTest::newRow("c.lui a2, 0xFFFFE") << Halves{0x7679, 0x0000} << 0xffffe000u;
    // 5 << 4 = 0x50.
    QTest::newRow("c.li a2, 5; c.slli a2, 4") << Halves{0x4615, 0x0612, 0x0000} << 0x50u;
    // -32 is 0xffffffe0. Arithmetic >> 3 gives -4, and logical >> 28 in the next row gives 0xf.
    QTest::newRow("c.li a2, -32; c.srai a2, 3") << Halves{0x5601, 0x860d, 0x0000} << 0xfffffffcu;
    QTest::newRow("c.li a2, -32; c.srli a2, 28") << Halves{0x5601, 0x8271, 0x0000} << 0xfu;
    QTest::newRow("c.li a2, -1; c.andi a2, 12") << Halves{0x567d, 0x8a31, 0x0000} << 12u;
    // The compressed register rows compute 3 - 10 = -7 (0xfffffff9), 3 ^ 10 = 9, 3 | 12 = 15 and 7
    // & 12 = 4.
    QTest::newRow("c.li a2, 3; c.li a3, 10; c.sub a2, a3")
        << Halves{0x460d, 0x46a9, 0x8e15, 0x0000} << 0xfffffff9u;
    QTest::newRow("c.li a2, 3; c.li a3, 10; c.xor a2, a3")
        << Halves{0x460d, 0x46a9, 0x8e35, 0x0000} << 9u;
    QTest::newRow("c.li a2, 3; c.li a3, 12; c.or a2, a3")
        << Halves{0x460d, 0x46b1, 0x8e55, 0x0000} << 15u;
    QTest::newRow("c.li a2, 7; c.li a3, 12; c.and a2, a3")
        << Halves{0x461d, 0x46b1, 0x8e75, 0x0000} << 4u;
    QTest::newRow("c.li a3, 9; c.mv a2, a3") << Halves{0x46a5, 0x8636, 0x0000} << 9u;
    QTest::newRow("c.li a2, 2; c.li a3, 9; c.add a2, a3")
        << Halves{0x4609, 0x46a5, 0x9636, 0x0000} << 11u;
    // c.beqz is taken because a2 is 0, so a2 stays 0. In the next two rows, a2 stays 4 because the
    // branch or jump skips `c.li a2, 1`.
    QTest::newRow("c.li a2, 0; c.beqz a2, 1f; c.li a2, 1; 1: c.nop")
        << Halves{0x4601, 0xc211, 0x4605, 0x0001, 0x0000} << 0u;
    QTest::newRow("c.li a2, 4; c.bnez a2, 1f; c.li a2, 1; 1: c.nop")
        << Halves{0x4611, 0xe211, 0x4605, 0x0001, 0x0000} << 4u;
    QTest::newRow("c.li a2, 4; c.j 1f; c.li a2, 1; 1: c.nop")
        << Halves{0x4611, 0xa011, 0x4605, 0x0001, 0x0000} << 4u;
    // c.jal at 0x1000 is two bytes long, so ra is 0x1002.
    QTest::newRow("c.jal 1f; 1: c.mv a2, ra") << Halves{0x2009, 0x8606, 0x0000} << 0x1002u;
    QTest::newRow("la a0, 1f; c.li a2, 2; c.jr a0; c.li a2, 1; 1: c.nop")
        << Halves{0x0517, 0x0000, 0x0513, 0x00e5, 0x4609, 0x8502, 0x4605, 0x0001, 0x0000} << 2u;
    // la fills 0x1000 to 0x1007, so c.jalr sits at 0x1008 and links 0x100a.
    QTest::newRow("la a0, 1f; c.jalr a0; 1: c.mv a2, ra")
        << Halves{0x0517, 0x0000, 0x0513, 0x00a5, 0x9502, 0x8606, 0x0000} << 0x100au;
    // jalr with ra jumps to the native routine, which turns 41 into 42, and execution continues at
    // the mv.
    QTest::newRow("li a0, 41; li a1, 0x40000000; jalr ra, 0(a1); mv a2, a0")
        << Halves{0x0513, 0x0290, 0x05b7, 0x4000, 0x80e7, 0x0005, 0x862a, 0x0000} << 42u;
}

// run(1000) caps the instruction count, so a loop cannot hang the test. Each row must stop by
// faulting.
void TestRiscvCpu::instruction_result() {
    QFETCH(Halves, code);
    QFETCH(std::uint32_t, expected);
    TestBus bus(code);
    vchip::RiscvCpu cpu(bus, kRamBase);
    QCOMPARE(cpu.run(1000), vchip::RiscvCpu::State::kFaulted);
    // It stopped on the closing illegal instruction, not earlier.
    QCOMPARE(cpu.pc(), kRamBase + static_cast<std::uint32_t>(code.size() * 2 - 2));
    QCOMPARE(cpu.reg(kA2), expected);
}

// These rows have no closing zero half, because the fault comes from the last instruction itself.
// retired_before counts the instructions completed before it: none for ecall, and two for the
// others, whose setup is two instructions.
void TestRiscvCpu::fault_stops_the_processor_data() {
    QTest::addColumn<Halves>("code");
    QTest::addColumn<std::uint64_t>("retired_before");
    QTest::newRow("ecall") << Halves{0x0073, 0x0000} << std::uint64_t{0};
    QTest::newRow("misaligned load") << Halves{0x6505, 0x0513, 0x1015, 0x4110} << std::uint64_t{2};
    QTest::newRow("jump where nothing is") << Halves{0x6515, 0x8502} << std::uint64_t{2};
    QTest::newRow("mret with no trap")
        << Halves{0x6505, 0x25f3, 0x3000, 0x0073, 0x3020} << std::uint64_t{2};
}

// This checks that the faulting instruction is not counted as retired.
void TestRiscvCpu::fault_stops_the_processor() {
    QFETCH(Halves, code);
    QFETCH(std::uint64_t, retired_before);
    TestBus bus(code);
    vchip::RiscvCpu cpu(bus, kRamBase);
    QCOMPARE(cpu.run(1000), vchip::RiscvCpu::State::kFaulted);
    QCOMPARE(cpu.retired(), retired_before);
}

// This runs the slots without creating any application object; nothing in this test needs one.
QTEST_APPLESS_MAIN(TestRiscvCpu)
#include "test_riscv_cpu.moc"
