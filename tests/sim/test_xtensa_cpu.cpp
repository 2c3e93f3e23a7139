// The simulated chip's Xtensa processor, one instruction kind per row: each
// row is code assembled with the lx106 GNU as (windowed and absent-option
// instructions written as bytes) that leaves its result in a2 and ends on
// an illegal instruction.

#include <QTest>

#include <cstring>
#include <vector>

#include "sim/xtensa_cpu.h"
#include "xtensa/functions.h"
#include "xtensa_lx106_functions.h"

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;
// Registering the two vector types lets them serve as QTest data columns, so addColumn and QFETCH
// can carry them through QVariant.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Words)

namespace {

// TestBus RAM spans 0x100 up to, but not including, 0x800. Test code is copied to its start, so
// every CPU in these tests begins at kRamBase.
constexpr std::uint32_t kRamBase = 0x100;
// Gives 1792 bytes of RAM. Bytes past the copied code stay zero.
constexpr std::uint32_t kRamSize = 0x700;
// The only address TestBus::call_native accepts. It lies far outside the RAM window, so no code
// can be fetched there.
constexpr std::uint32_t kNativeRoutine = 0x40000000;
// Index of a2 in the register array, which is where every instruction row and the native routine
// leave their result.
constexpr int kA2 = 2;

// Turns a hex string into a byte vector, for example "22a0" becomes {0x22, 0xa0}, so each row's
// machine code can be written inline.
Bytes code(const char* hex) {
    const QByteArray bytes = QByteArray::fromHex(hex);
    return Bytes(bytes.begin(), bytes.end());
}

// RAM at 0x100 and one native routine that adds 1 to a2.
class TestBus : public vchip::XtensaBus {
  public:
    // The code goes to the start of RAM, which is address kRamBase. The remaining bytes stay zero.
    explicit TestBus(const Bytes& code) : ram_(kRamSize, 0) {
        std::memcpy(ram_.data(), code.data(), code.size());
    }
    // Fetches up to three little-endian bytes one at a time. Only a failure on the first byte is a
    // fetch fault. If a later byte is missing, the bytes already read are returned, so a short
    // instruction in the last byte or two of RAM can still be fetched. For example, at 0x7FF only
    // one byte is read and the call returns true.
    bool fetch(std::uint32_t address, std::uint32_t& bytes) override {
        bytes = 0;
        for (std::uint32_t i = 0; i < 3; ++i) {
            std::uint32_t byte = 0;
            // When the first byte fails, i is 0 and the fetch fails. Otherwise the partial word
            // stands.
            if (!load(address + i, 1, byte))
                return i != 0;
            bytes |= byte << (8 * i);
        }
        return true;
    }
    // Assembles `bytes` bytes little-endian, lowest address in the lowest bits. For example, bytes
    // 01 7f at 0x200 read as a 2-byte load give 0x7F01. Any access that does not fit wholly inside
    // RAM fails, which the CPU must report as a fault.
    bool load(std::uint32_t address, int bytes, std::uint32_t& value) override {
        // The end check uses address + bytes, so a 4-byte load at 0x7FD fails, while one at 0x7FC
        // reads the last word.
        if (address < kRamBase || address + bytes > kRamBase + kRamSize)
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint32_t{ram_[address - kRamBase + i]} << (8 * i);
        return true;
    }
    // Uses the same bounds rule as load and writes the low `bytes` bytes of value, lowest byte
    // first.
    bool store(std::uint32_t address, int bytes, std::uint32_t value) override {
        if (address < kRamBase || address + bytes > kRamBase + kRamSize)
            return false;
        for (int i = 0; i < bytes; ++i)
            ram_[address - kRamBase + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return true;
    }
    // Hands the CPU the RAM's base address, size and backing bytes in one piece.
    CodeWindow code_window() override { return {kRamBase, kRamSize, ram_.data()}; }
    // Only a call to kNativeRoutine is handled here, and it adds 1 to a2 in the caller's register
    // file. Any other address returns false and is left to the CPU.
    bool call_native(std::uint32_t address, std::array<std::uint32_t, 16>& a) override {
        if (address != kNativeRoutine)
            return false;
        a[kA2] += 1;
        return true;
    }

  private:
    std::vector<std::uint8_t> ram_;
};

// Instruction RAM (whole words only) and data RAM where the ESP8266 has
// them, holding tests/sim/xtensa/functions.c as the lx106 compiler built it.
class FunctionsBus : public vchip::XtensaBus {
  public:
    // The three constants mirror ESP8266 memory: instruction RAM and data RAM, each 64 KiB here.
    static constexpr std::uint32_t kIram = 0x40100000;
    static constexpr std::uint32_t kDram = 0x3FFE8000;
    static constexpr std::uint32_t kSize = 0x10000;

    // The compiled text section goes into instruction RAM and the initialised data section into
    // data RAM. The rest of both stays zero.
    FunctionsBus() : iram_(kSize, 0), dram_(kSize, 0) {
        std::memcpy(iram_.data(), lx106_functions::text, sizeof lx106_functions::text);
        std::memcpy(dram_.data(), lx106_functions::data, lx106_functions::data_size);
    }
    // A single unsigned comparison covers both bounds. An address below kIram wraps to a huge
    // offset and is rejected. The highest accepted offset is 0xFFFD, whose three bytes are the
    // last in the region. Fetches come only from instruction RAM.
    bool fetch(std::uint32_t address, std::uint32_t& bytes) override {
        if (address - kIram > kSize - 3)
            return false;
        const std::uint8_t* at = iram_.data() + (address - kIram);
        bytes = at[0] | at[1] << 8 | at[2] << 16;
        return true;
    }
    // Finds the backing bytes through locate, then reads little-endian, as TestBus does.
    bool load(std::uint32_t address, int bytes, std::uint32_t& value) override {
        std::uint8_t* at = locate(address, bytes);
        if (!at)
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint32_t{at[i]} << (8 * i);
        return true;
    }
    // Writes to wherever locate points. That is how the test places stack arguments in data RAM
    // before a run.
    bool store(std::uint32_t address, int bytes, std::uint32_t value) override {
        std::uint8_t* at = locate(address, bytes);
        if (!at)
            return false;
        for (int i = 0; i < bytes; ++i)
            at[i] = static_cast<std::uint8_t>(value >> (8 * i));
        return true;
    }
    // Exposes instruction RAM as the code region, matching what fetch serves.
    CodeWindow code_window() override { return {kIram, kSize, iram_.data()}; }
    // The compiled functions call nothing native, so every native call is refused.
    bool call_native(std::uint32_t, std::array<std::uint32_t, 16>&) override { return false; }

  private:
    // Maps an access to its backing bytes, or to null when nothing answers. Data RAM takes any
    // width that fits. Instruction RAM takes only 4-byte accesses, so a byte or halfword access
    // there returns null.
    std::uint8_t* locate(std::uint32_t address, int bytes) {
        // As in fetch, unsigned wrap-around turns the two bounds into one comparison. With bytes =
        // 4, the last accepted offset is 0xFFFC.
        if (address - kDram <= kSize - bytes)
            return dram_.data() + (address - kDram);
        // Lets compiled code read literals and word-sized data placed in instruction RAM.
        if (bytes == 4 && address - kIram <= kSize - 4)
            return iram_.data() + (address - kIram);
        return nullptr;
    }
    std::vector<std::uint8_t> iram_;
    std::vector<std::uint8_t> dram_;
};

// Splits a 64-bit value into two words, low word first. This is the order the calling convention
// uses for register pairs and for a2:a3 results.
Words wide(std::uint64_t value) {
    return {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
}

// Concatenates argument lists. For example, wide(v) + Words{count} gives the low word, the high
// word, then count.
Words operator+(Words first, const Words& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

// Each slot ending in _data fills a QTest table. Its partner slot then runs once per row, reading
// the columns with QFETCH.
class TestXtensaCpu : public QObject {
    Q_OBJECT

  private slots:
    void instruction_result_data();
    void instruction_result();
    void fault_stops_the_processor_data();
    void fault_stops_the_processor();
    void waiti_waits();
    void entry_takes_a_windowed_call_data();
    void entry_takes_a_windowed_call();
    void entry_without_a_windowed_call_faults_data();
    void entry_without_a_windowed_call_faults();
    void compiled_functions_match_the_host_data();
    void compiled_functions_match_the_host();
    void ccount_counts_instructions();
};

// Each row ends on an illegal instruction, so the only result checked is a2 at that fault.
void TestXtensaCpu::instruction_result_data() {
    QTest::addColumn<Bytes>("code");
    QTest::addColumn<std::uint32_t>("expected");
    QTest::newRow("l32r reads the literal behind it")
        << code("060100007856341221ffff000000") << 0x12345678u;
    // These rows pin the edges of the immediate ranges. For movi, -2048 (0xFFFFF800) and 2047
    // (0x7FF) are the ends of a sign-extended 12-bit field. For movi.n, -32 and 95 are its lowest
    // and highest values.
    QTest::newRow("movi lowest") << code("22a800000000") << 0xFFFFF800u;
    QTest::newRow("movi highest") << code("22a7ff000000") << 0x7FFu;
    QTest::newRow("movi.n lowest") << code("6c02000000") << 0xFFFFFFE0u;
    QTest::newRow("movi.n highest") << code("5cf2000000") << 95u;
    // The expected values fit a start of 10: adding -1 gives 9 and adding 15 gives 25.
    QTest::newRow("addi.n minus one") << code("22a00a0b22000000") << 9u;
    QTest::newRow("addi.n fifteen") << code("22a00afb22000000") << 25u;
    QTest::newRow("addi negative") << code("32a00522c380000000") << 0xFFFFFF85u;
    // addmi adds a signed 8-bit value times 256. The lowest value is -32768, which applied to
    // 0x100 gives 0x100 - 0x8000 = 0xFFFF8100.
    QTest::newRow("addmi lowest") << code("32a10022d380000000") << 0xFFFF8100u;
    QTest::newRow("extui low field") << code("32a05a302334000000") << 11u;
    QTest::newRow("extui shift above 15") << code("06010000000000f031ffff302c35000000") << 15u;
    QTest::newRow("extui sixteen bits") << code("06010000efbeadde31ffff3020f4000000") << 0xBEEFu;
    QTest::newRow("ssl and sll") << code("060100000100008031ffff42a0010014400023a1000000") << 2u;
    QTest::newRow("ssr and srl") << code("060100000000008031ffff42a004000440302091000000")
                                 << 0x08000000u;
    QTest::newRow("ssr and sra") << code("060100000000008031ffff42a0040004403020b1000000")
                                 << 0xF8000000u;
    QTest::newRow("ssai and src funnel")
        << code("060100007856341231ffff4601000000f0debc9a41ffff004840402381000000") << 0x789ABCDEu;
    QTest::newRow("ssai 31 and src")
        << code("060100007856341231ffff4601000000f0debc9a41ffff104f40402381000000") << 0x2468ACF1u;
    QTest::newRow("ssa8l and srl")
        << code("06010000f0debc9a41ffff52a003002540402091000000") << 0x9Au;
    QTest::newRow("ssa8b and sll")
        << code("060100007856341231ffff52a0010035400023a1000000") << 0x34567800u;
    // A shift amount of zero must leave the value unchanged.
    QTest::newRow("ssl of zero: sll by 0")
        << code("060100007856341231ffff42a0000014400023a1000000") << 0x12345678u;
    QTest::newRow("slli 31") << code("32a003102301000000") << 0x80000000u;
    QTest::newRow("slli 20") << code("32a123c02301000000") << 0x12300000u;
    QTest::newRow("slli 1") << code("32a003f02311000000") << 6u;
    QTest::newRow("srai 20") << code("060100000000008031ffff302431000000") << 0xFFFFF800u;
    QTest::newRow("srai 3") << code("32aff0302321000000") << 0xFFFFFFFEu;
    QTest::newRow("srli 15") << code("060100000000008031ffff302f41000000") << 0x10000u;
    // NSAU counts leading zeros and gives 32 for zero. NSA counts the bits after the top one that
    // equal it, so -1 gives 31.
    QTest::newRow("nsau") << code("060100000000010031ffff20f340000000") << 15u;
    QTest::newRow("nsau of zero") << code("32a00020f340000000") << 32u;
    QTest::newRow("nsa of minus one") << code("32afff20e340000000") << 31u;
    QTest::newRow("nsa of a negative") << code("060100000000ffff31ffff20e340000000") << 15u;
    QTest::newRow("nsa of a positive") << code("060100000000010031ffff20e340000000") << 14u;
    // 0x00020001 is the low word of 0x1_0002_0001. Any high bits would show up if the product were
    // not cut to 32 bits.
    QTest::newRow("mull keeps the low word")
        << code("060100000100010031ffff46010000000100010041ffff402382000000") << 0x00020001u;
    // 0xFFFE0001 is 0xFFFF × 0xFFFF, the largest unsigned 16-bit product, so this row fails if the
    // signed path is used.
    QTest::newRow("mul16u") << code("06010000ffff341231ffff4601000000ffff000041ffff4023c1000000")
                            << 0xFFFE0001u;
    // 0xFFFF0000 is -65536, which is -32768 × 2. It shows the low halfword being treated as
    // signed.
    QTest::newRow("mul16s") << code("060100000080000031ffff42a0024023d1000000") << 0xFFFF0000u;
    QTest::newRow("neg") << code("32a005302060000000") << 0xFFFFFFFBu;
    QTest::newRow("abs") << code("32aff9302160000000") << 7u;
    QTest::newRow("addx2") << code("32a00342a001402390000000") << 7u;
    QTest::newRow("addx4") << code("32a00342a0014023a0000000") << 13u;
    QTest::newRow("addx8") << code("32a00342a0014023b0000000") << 25u;
    QTest::newRow("sub") << code("32a00142a0034023c0000000") << 0xFFFFFFFEu;
    QTest::newRow("subx2") << code("32a00342a0014023d0000000") << 5u;
    QTest::newRow("subx4") << code("32a00342a0014023e0000000") << 11u;
    QTest::newRow("subx8") << code("32a00342a0014023f0000000") << 23u;
    QTest::newRow("and") << code("32a0f042a03c402310000000") << 0x30u;
    QTest::newRow("or") << code("32a0f042a03c402320000000") << 0xFCu;
    QTest::newRow("xor") << code("32a0f042a03c402330000000") << 0xCCu;
    QTest::newRow("mov.n") << code("32a0442d03000000") << 0x44u;
    QTest::newRow("add.n") << code("32a04442a00c4a23000000") << 0x50u;
    QTest::newRow("moveqz moves on zero") << code("22a00732a00542a000402383000000") << 5u;
    QTest::newRow("movnez keeps on zero") << code("22a00732a00542a000402393000000") << 7u;
    QTest::newRow("movltz moves on negative") << code("22a00732a00542afff4023a3000000") << 5u;
    QTest::newRow("movgez keeps on negative") << code("22a00732a00542afff4023b3000000") << 7u;
    // In the branch rows a2 is 0 before the branch. The fall-through path sets it to 1, so 0 means
    // taken and 1 means not taken.
    QTest::newRow("beqz taken") << code("22a00032a00016230022a001000000") << 0u;
    QTest::newRow("bnez not taken") << code("22a00032a00056230022a001000000") << 1u;
    QTest::newRow("bltz taken") << code("22a00032afff96230022a001000000") << 0u;
    QTest::newRow("bgez not taken") << code("22a00032afffd6230022a001000000") << 1u;
    QTest::newRow("beqz.n taken") << code("22a00032a0008c1322a001000000") << 0u;
    QTest::newRow("bnez.n taken") << code("22a00032a009cc1322a001000000") << 0u;
    QTest::newRow("beqi minus one") << code("22a00032afff26030222a001000000") << 0u;
    QTest::newRow("beqi 256") << code("22a00032a10026f30222a001000000") << 0u;
    QTest::newRow("bnei equal not taken") << code("22a00032a00a66930222a001000000") << 1u;
    QTest::newRow("blti signed") << code("22a00032affea6130222a001000000") << 0u;
    QTest::newRow("bgei twelve") << code("22a00032a00ce6a30222a001000000") << 0u;
    QTest::newRow("bltui 32768") << code("22a0004601000000ff7f000031ffffb6030222a001000000") << 0u;
    QTest::newRow("bgeui 65536") << code("22a00046010000000000010031fffff6130222a001000000") << 0u;
    QTest::newRow("bgeui 65536 below")
        << code("22a0004601000000ffff000031fffff6130222a001000000") << 1u;
    QTest::newRow("bgeui unsigned") << code("22a00032affff6230222a001000000") << 0u;
    QTest::newRow("bnone taken") << code("22a00032a0f042a00f47030222a001000000") << 0u;
    QTest::newRow("bany taken") << code("22a00032a0f042a01847830222a001000000") << 0u;
    QTest::newRow("ball taken") << code("22a00032a0f042a03047430222a001000000") << 0u;
    QTest::newRow("ball not taken") << code("22a00032a0f042a01847430222a001000000") << 1u;
    QTest::newRow("bnall taken") << code("22a00032a0f042a01847c30222a001000000") << 0u;
    QTest::newRow("bbc taken") << code("22a00032affe42a00047530222a001000000") << 0u;
    QTest::newRow("bbs uses five bits of the number")
        << code("22a00046010000000000008031ffff42a03f47d30222a001000000") << 0u;
    QTest::newRow("bbci bit 17") << code("22a0004601000000fffffdff31ffff17730222a001000000") << 0u;
    QTest::newRow("bbsi bit 31") << code("22a00046010000000000008031fffff7f30222a001000000") << 0u;
    QTest::newRow("bbsi bit 3 clear") << code("22a00032a01037e30222a001000000") << 1u;
    QTest::newRow("beq") << code("22a00032a00442a00447130222a001000000") << 0u;
    QTest::newRow("bne") << code("22a00032a00442a00447930222a001000000") << 1u;
    QTest::newRow("blt signed") << code("22a00032afff42a00147230222a001000000") << 0u;
    QTest::newRow("bltu unsigned") << code("22a00032afff42a00147330222a001000000") << 1u;
    QTest::newRow("bge signed") << code("22a00032afff42a00147a30222a001000000") << 1u;
    QTest::newRow("bgeu unsigned") << code("22a00032afff42a00147b30222a001000000") << 0u;
    // The backwards-loop rows show negative branch offsets counting from the right place. A wrong
    // target would loop until the 1000-step budget runs out.
    QTest::newRow("bnez loop backwards") << code("22a00032a00522c20332c3ff5663ff000000") << 15u;
    QTest::newRow("bgez loop backwards") << code("22a00032a0031b220b33d683ff000000") << 4u;
    QTest::newRow("j forward and back") << code("22a00046010022c20446010022c202c6fcff000000") << 6u;
    QTest::newRow("call0 and ret") << code("22a00085000022c26400000022a005800000") << 105u;
    QTest::newRow("call0 return address for jx")
        << code("22a00085000022a00100000022a00732c003a00300") << 7u;
    QTest::newRow("ret.n") << code("22a00085000022c26400000022a0050df0") << 105u;
    // The result depends on TestBus::call_native adding 1 to a2 when the call reaches
    // kNativeRoutine.
    QTest::newRow("callx0 to a native routine")
        << code("22a02946010000000000004081ffffc00800000000") << 42u;
    QTest::newRow("callx0 a0 reads the target first")
        << code("060100000000004001ffff22a001c00000000000") << 2u;
    QTest::newRow("l8ui") << code("32a6004601000000017fff8041ffff426300220301000000") << 0x7Fu;
    QTest::newRow("l16si extends the sign")
        << code("32a6004601000000017fff8041ffff426300229301000000") << 0xFFFF80FFu;
    QTest::newRow("l16ui") << code("32a6004601000000017fff8041ffff426300221301000000") << 0x80FFu;
    QTest::newRow("s8i stores one byte")
        << code("32a60052a000526301c60000017fff8041ffff424305222301000000") << 0x100u;
    QTest::newRow("s16i stores two bytes")
        << code("32a60052a000526301c60000017fff8041ffff425303222301000000") << 0x7F010000u;
    QTest::newRow("s32i.n and l32i.n at 60")
        << code("32a6004601000000017fff8041ffff49f328f3000000") << 0x80FF7F01u;
    QTest::newRow("l32i at 1020") << code("32a4004601000000017fff8041ffff4263ff52a7fc222500000000")
                                  << 0x80FF7F01u;
    QTest::newRow("wsr and rsr of sar") << code("32a011300313200303000000") << 17u;
    QTest::newRow("xsr swaps") << code("32a00530031322a009200361400303402280000000") << 14u;
    QTest::newRow("rsil returns the old level") << code("306300206000202034000000") << 3u;
    QTest::newRow("wsr and rsr of intenable") << code("32a05530e41332a00020e403000000") << 0x55u;
    QTest::newRow("barriers do nothing")
        << code("22a003c02000d02000002000102000202000302000802000f020003df0000000") << 3u;
}

// Runs with a budget of 1000 steps. A correct row reaches its closing illegal instruction well
// before that, so a state other than kFaulted means the code went astray.
void TestXtensaCpu::instruction_result() {
    QFETCH(Bytes, code);
    QFETCH(std::uint32_t, expected);
    TestBus bus(code);
    vchip::XtensaCpu cpu(bus, kRamBase);
    // The fault reason must be exactly this text. A different fault, such as a bad memory access,
    // fails the row even if a2 happens to match.
    QCOMPARE(cpu.run(1000), vchip::XtensaCpu::State::kFaulted);
    QCOMPARE(QString(cpu.fault_reason()), QString("illegal instruction"));
    QCOMPARE(cpu.reg(kA2), expected);
}

// The processor stops at the instruction it cannot run, without running it.
void TestXtensaCpu::fault_stops_the_processor_data() {
    QTest::addColumn<Bytes>("code");
    QTest::addColumn<std::uint32_t>("pc");
    // 0x103 is kRamBase + 3: in these rows the first instruction is three bytes long and the fault
    // happens at the second, so pc stays on the instruction that could not run.
    QTest::newRow("ill") << code("22a000000000") << 0x103u;
    QTest::newRow("ill.n") << code("22a0006df0") << 0x103u;
    QTest::newRow("entry as bytes") << code("22a000364100") << 0x103u;
    QTest::newRow("retw.n as bytes") << code("22a0001df0") << 0x103u;
    QTest::newRow("callx8 as bytes") << code("22a000e00800") << 0x103u;
    QTest::newRow("retw as bytes") << code("22a000900000") << 0x103u;
    QTest::newRow("call8 as bytes") << code("22a000250000") << 0x103u;
    QTest::newRow("wsr windowbase as bytes") << code("32a000304813") << 0x103u;
    QTest::newRow("muluh as bytes") << code("32a0002034a2") << 0x103u;
    QTest::newRow("quou as bytes") << code("32a0002034c2") << 0x103u;
    QTest::newRow("loop as bytes") << code("32a000768310") << 0x103u;
    QTest::newRow("floating-point load as bytes") << code("32a000030300") << 0x103u;
    QTest::newRow("break") << code("22a000f04100") << 0x103u;
    QTest::newRow("break.n") << code("22a0002df1") << 0x103u;
    QTest::newRow("syscall") << code("22a000005000") << 0x103u;
    QTest::newRow("rfe") << code("22a000003000") << 0x103u;
    QTest::newRow("unaligned l32i") << code("32a602222300") << 0x103u;
    QTest::newRow("unaligned l16ui") << code("32a603221300") << 0x103u;
    QTest::newRow("unaligned s32i") << code("32a601226300") << 0x103u;
    QTest::newRow("load where nothing answers") << code("32a010220300") << 0x103u;
    QTest::newRow("store where nothing answers") << code("32a010224300") << 0x103u;
    // Here the fault is at the jump target, 0x10, which lies below kRamBase, so TestBus::fetch
    // fails on its first byte.
    QTest::newRow("jump where no code is") << code("32a010a00300") << 0x10u;
    QTest::newRow("literal base addressing") << code("32a601300513") << 0x103u;
}

// Runs twice. The second run must fault again at the same pc, showing a faulted processor makes no
// progress and skips nothing.
void TestXtensaCpu::fault_stops_the_processor() {
    QFETCH(Bytes, code);
    QFETCH(std::uint32_t, pc);
    TestBus bus(code);
    vchip::XtensaCpu cpu(bus, kRamBase);
    QCOMPARE(cpu.run(1000), vchip::XtensaCpu::State::kFaulted);
    QCOMPARE(cpu.pc(), pc);
    QVERIFY(std::strlen(cpu.fault_reason()) > 0);
    // The state stays faulted across calls to run, and a second run leaves pc unchanged.
    QCOMPARE(cpu.run(1000), vchip::XtensaCpu::State::kFaulted);
    QCOMPARE(cpu.pc(), pc);
}

// A waiti puts the processor in kWaiting instead of spending the step budget. The retired count of
// 0 shows the waiti itself is not counted as a retired instruction.
void TestXtensaCpu::waiti_waits() {
    // waiti 0
    TestBus bus(code("007000000000"));
    vchip::XtensaCpu cpu(bus, kRamBase);
    QCOMPARE(cpu.run(1000), vchip::XtensaCpu::State::kWaiting);
    QCOMPARE(cpu.retired(), 0u);
}

// How the ROM of the ESP32, S2 and S3 calls uploaded code: CALLX8, so
// PS.CALLINC = 2 and PS.WOE = 1, the return address in a8 and arguments in
// a10... ENTRY a1, N moves the window by 8: a8 becomes a0, a10 a2, and the
// new a1 is the caller's less N.
constexpr std::uint32_t kCallx8Ps = 0x20 | 2u << 16 | 1u << 18;
// This address lies far outside TestBus RAM, so the tests cover only ENTRY's register arithmetic.
// Any memory access at that stack would fault.
constexpr std::uint32_t kCallerStack = 0x3FFE3E00;

void TestXtensaCpu::entry_takes_a_windowed_call_data() {
    QTest::addColumn<Bytes>("code");
    QTest::addColumn<std::uint32_t>("frame");
    QTest::newRow("entry a1, 32") << code("364100000000") << 32u;
    QTest::newRow("entry a1, 96") << code("36c100000000") << 96u;
    QTest::newRow("entry a1, 128") << code("360101000000") << 128u;
}

// Sets up the state a CALLX8 caller leaves behind, runs one ENTRY, and stops at the illegal
// instruction three bytes later.
void TestXtensaCpu::entry_takes_a_windowed_call() {
    QFETCH(Bytes, code);
    QFETCH(std::uint32_t, frame);
    TestBus bus(code);
    vchip::XtensaCpu cpu(bus, kRamBase);
    cpu.set_special(vchip::XtensaCpu::kPs, kCallx8Ps);
    cpu.set_reg(1, kCallerStack);
    // The caller's a8, a10 and a15 must appear as a0, a2 and a7 after the 8-register rotation.
    cpu.set_reg(8, 0x80001234);
    cpu.set_reg(10, 7);
    // Register 15 minus the 8-register shift is register 7, where 12 is checked below.
    cpu.set_reg(15, 12);
    QCOMPARE(cpu.run(1000), vchip::XtensaCpu::State::kFaulted);
    QCOMPARE(QString(cpu.fault_reason()), QString("illegal instruction"));
    QCOMPARE(cpu.pc(), kRamBase + 3);
    // The new stack is the caller's a1 minus the row's frame size. For example, 0x3FFE3E00 - 32 =
    // 0x3FFE3DE0.
    QCOMPARE(cpu.reg(1), kCallerStack - frame);
    QCOMPARE(cpu.reg(0), 0x80001234u);
    QCOMPARE(cpu.reg(2), 7u);
    QCOMPARE(cpu.reg(7), 12u);
    // The call's increment is used up; window overflow stays enabled.
    QCOMPARE(cpu.special(vchip::XtensaCpu::kPs), kCallx8Ps & ~(3u << 16));
}

// Windowed frames of its own would need the window handlers: an ENTRY
// that no windowed call precedes stops the processor.
void TestXtensaCpu::entry_without_a_windowed_call_faults_data() {
    QTest::addColumn<Bytes>("code");
    QTest::addColumn<std::uint32_t>("ps");
    QTest::addColumn<std::uint32_t>("pc");
    // With PS 0x20 alone, CALLINC is 0, so the first ENTRY faults where it stands, at 0x100.
    QTest::newRow("call0 caller") << code("364100000000") << 0x20u << 0x100u;
    // CALLINC is 2, but without the WOE bit the ENTRY is still refused.
    QTest::newRow("window overflow off") << code("364100000000") << (0x20u | 2u << 16) << 0x100u;
    // The first ENTRY uses up CALLINC. The second, at 0x103, then finds no pending windowed call
    // and faults there.
    QTest::newRow("second entry") << code("364100364100") << kCallx8Ps << 0x103u;
}

// Each row must fault with the windowed-register reason, not the illegal-instruction one, at the
// pc given in the row.
void TestXtensaCpu::entry_without_a_windowed_call_faults() {
    QFETCH(Bytes, code);
    QFETCH(std::uint32_t, ps);
    QFETCH(std::uint32_t, pc);
    TestBus bus(code);
    vchip::XtensaCpu cpu(bus, kRamBase);
    cpu.set_special(vchip::XtensaCpu::kPs, ps);
    cpu.set_reg(1, kCallerStack);
    QCOMPARE(cpu.run(1000), vchip::XtensaCpu::State::kFaulted);
    QCOMPARE(QString(cpu.fault_reason()), QString("windowed-register instruction"));
    QCOMPARE(cpu.pc(), pc);
}

// Two reads of CCOUNT around a loop of known length.
void TestXtensaCpu::ccount_counts_instructions() {
    // rsr a3, ccount; movi a4, 100; 1: addi.n a4, a4, -1; bnez a4, 1b;
    // rsr a5, ccount; sub a2, a5, a3; ill
    TestBus bus(code("30ea0342a0640b4456a4ff50ea033025c0000000"));
    // The budget of 10000 steps leaves room for the 100-pass loop plus the surrounding
    // instructions.
    vchip::XtensaCpu cpu(bus, kRamBase);
    QCOMPARE(cpu.run(10000), vchip::XtensaCpu::State::kFaulted);
    // 202 is the 100 passes of the two-instruction loop plus two. The exact figure shows CCOUNT
    // advancing once per retired instruction, measured between the two reads.
    QCOMPARE(cpu.reg(kA2), 202u);
}

// Arguments go in a2.. (64-bit ones in a pair, low word first), the 7th
// and 8th on the stack; the result comes back in a2 (a2:a3 for 64 bits).
void TestXtensaCpu::compiled_functions_match_the_host_data() {
    QTest::addColumn<std::uint32_t>("function");
    QTest::addColumn<Words>("arguments");
    QTest::addColumn<Words>("stack");
    QTest::addColumn<Words>("expected");
    namespace f = lx106_functions;
    // Each row holds the function's address in instruction RAM, its register arguments, any stack
    // words, and the result the host build of the same function gives.
    const auto row = [](const char* name, std::uint32_t function, Words arguments, Words expected,
                        Words stack = {}) {
        QTest::newRow(name) << function << arguments << stack << expected;
    };
    // The counts cover 0, small values, and the values at and just past the 32-bit word width,
    // where the host and compiled results must still agree.
    for (std::uint32_t count : {0u, 1u, 5u, 31u, 32u, 33u}) {
        const std::string suffix = " by " + std::to_string(count);
        row(("shift left" + suffix).c_str(), f::shift_left, {0x80000001u, count},
            {shift_left(0x80000001u, count)});
        row(("shift right" + suffix).c_str(), f::shift_right, {0x80000001u, count},
            {shift_right(0x80000001u, count)});
        row(("shift arithmetic" + suffix).c_str(), f::shift_arithmetic, {0x80000010u, count},
            {static_cast<std::uint32_t>(shift_arithmetic(INT32_MIN + 16, count))});
        row(("rotate" + suffix).c_str(), f::rotate_left, {0x12345678u, count},
            {rotate_left(0x12345678u, count)});
    }
    // For the 64-bit shifts, 31, 32 and 33 cross the boundary between the two halves, and 63 is
    // the widest shift.
    for (std::uint32_t count : {0u, 1u, 31u, 32u, 33u, 63u}) {
        const std::string suffix = " by " + std::to_string(count);
        const std::uint64_t value = 0x8123456789ABCDEFull;
        row(("64-bit shift left" + suffix).c_str(), f::shift64_left, wide(value) + Words{count},
            wide(shift64_left(value, count)));
        row(("64-bit shift right" + suffix).c_str(), f::shift64_right, wide(value) + Words{count},
            wide(shift64_right(value, count)));
        row(("64-bit shift arithmetic" + suffix).c_str(), f::shift64_arithmetic,
            wide(value) + Words{count},
            wide(static_cast<std::uint64_t>(
                shift64_arithmetic(static_cast<std::int64_t>(value), count))));
    }
    // 0x1FFFFFFFF + 1 = 0x200000000: the low word overflows to 0 and must carry into the high
    // word.
    row("64-bit add with carry", f::add64, wide(0x00000001FFFFFFFFull) + wide(1),
        wide(add64(0x00000001FFFFFFFFull, 1)));
    // 0x100000000 - 1 = 0xFFFFFFFF: the low word must borrow from the high word.
    row("64-bit subtract with borrow", f::subtract64, wide(0x0000000100000000ull) + wide(1),
        wide(subtract64(0x0000000100000000ull, 1)));
    // Here the high word 0xFFFFFFFF makes the first value negative, so it is less than 1 despite
    // the larger unsigned bits.
    row("64-bit compare, high words differ", f::less64, wide(0xFFFFFFFF00000000ull) + wide(1),
        {less64(static_cast<std::int64_t>(0xFFFFFFFF00000000ull), 1)});
    // The high words are equal (1), so the low words decide. They must compare unsigned:
    // 0x80000000 is above 0, even though it is negative as a signed word.
    row("64-bit compare, low words differ", f::less64,
        wide(0x0000000180000000ull) + wide(0x0000000100000000ull),
        {less64(0x0000000180000000ll, 0x0000000100000000ll)});
    row("multiply", f::multiply, {0xDEADBEEFu, 0x01234567u}, {multiply(0xDEADBEEFu, 0x01234567u)});
    row("multiply 16-bit signed", f::multiply16, {0x00018000u, 0x7FFFu},
        {static_cast<std::uint32_t>(multiply16(0x00018000, 0x7FFF))});
    for (std::uint32_t value : {0u, 1u, 0x00010000u, 0x80000000u, 0xFFFFFFFFu, 0x00F0F000u}) {
        const std::string suffix = " of " + std::to_string(value);
        row(("leading zeros" + suffix).c_str(), f::leading_zeros, {value}, {leading_zeros(value)});
        row(("trailing zeros" + suffix).c_str(), f::trailing_zeros, {value},
            {trailing_zeros(value)});
        row(("population" + suffix).c_str(), f::population, {value}, {population(value)});
        row(("byte swap" + suffix).c_str(), f::byte_swap, {value}, {byte_swap(value)});
        row(("sign extend" + suffix).c_str(), f::sign_extend8, {value},
            {static_cast<std::uint32_t>(sign_extend8(value))});
    }
    for (const auto& [n, d] :
         std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{{0, 1},
                                                                        {100, 7},
                                                                        {0xFFFFFFFF, 1},
                                                                        {0xFFFFFFFF, 3},
                                                                        {0xFFFFFFFF, 0x80000000},
                                                                        {0x80000000, 0xFFFFFFFF},
                                                                        {0xFFFFFFFE, 0xFFFFFFFF},
                                                                        {12345678, 10},
                                                                        {5, 0}}) {
        const std::string name = "divide " + std::to_string(n) + " by " + std::to_string(d);
        row(name.c_str(), f::divide, {n, d}, {divide(n, d)});
    }
    // Values 0 to 11 run through the dense switch, which should include any inputs outside its
    // cases.
    for (std::uint32_t value = 0; value <= 11; ++value) {
        row(("dense switch " + std::to_string(value)).c_str(), f::dense_switch, {value},
            {dense_switch(value)});
    }
    for (std::uint32_t which = 0; which <= 6; ++which) {
        row(("switch of calls " + std::to_string(which)).c_str(), f::switch_of_calls,
            {which, 0x12345u}, {switch_of_calls(which, 0x12345u)});
    }
    for (std::uint32_t length : {0u, 1u, 3u, 4u, 77u, 290u}) {
        row(("copy and sum " + std::to_string(length)).c_str(), f::copy_and_sum, {99u, length},
            {copy_and_sum(99u, length)});
    }
    // Six arguments fill a2 to a7. The 7th and 8th are stored as words at the stack pointer and 4
    // bytes above it.
    row("eight arguments", f::eight_arguments, {1, 2, 3, 4, 5, 6},
        {eight_arguments(1, 2, 3, 4, 5, 6, 7, 8)}, {7, 8});
    row("recursion", f::fibonacci, {15}, {fibonacci(15)});
}

// Starts the CPU at the function's address, sets the call0 registers, and lets it run until the
// return jumps to an empty address. It then compares pc, the stack pointer and the result
// registers.
void TestXtensaCpu::compiled_functions_match_the_host() {
    QFETCH(std::uint32_t, function);
    QFETCH(Words, arguments);
    QFETCH(Words, stack);
    QFETCH(Words, expected);
    constexpr std::uint32_t kReturn = 0x40000000;  // nothing there: the call ends
    // This leaves 0xF000 bytes of data RAM below the stack for the function's frames and 0x1000
    // above it for stack arguments.
    constexpr std::uint32_t kStackPointer = FunctionsBus::kDram + 0xF000;
    FunctionsBus bus;
    // The CPU starts at the function's own address, as a call0 would.
    vchip::XtensaCpu cpu(bus, function);
    // kReturn lies below kIram, so FunctionsBus::fetch fails there. The fault at exactly that pc
    // is how the test knows the function returned.
    cpu.set_reg(0, kReturn);
    cpu.set_reg(1, kStackPointer);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        cpu.set_reg(2 + static_cast<int>(i), arguments[i]);
    // Stack arguments go straight into data RAM through the bus before the run starts.
    for (std::size_t i = 0; i < stack.size(); ++i)
        QVERIFY(bus.store(kStackPointer + 4 * static_cast<std::uint32_t>(i), 4, stack[i]));
    QCOMPARE(cpu.run(1'000'000), vchip::XtensaCpu::State::kFaulted);
    // Any other fault pc means the function stopped somewhere other than its return.
    QCOMPARE(cpu.pc(), kReturn);
    // The function must restore a1 exactly, releasing every frame it allocated.
    QCOMPARE(cpu.reg(1), kStackPointer);
    Words result;
    // One register is read per expected word, starting at a2, so a 64-bit result is compared as a2
    // then a3.
    for (std::size_t i = 0; i < expected.size(); ++i)
        result.push_back(cpu.reg(2 + static_cast<int>(i)));
    QCOMPARE(result, expected);
}

QTEST_GUILESS_MAIN(TestXtensaCpu)
#include "test_xtensa_cpu.moc"
