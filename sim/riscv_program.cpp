/*
 * Connects a RISC-V processor to guest memory and peripheral registers, and runs selected ROM
 * routines in host code. The processor in cpu_ calls back into this object through RiscvBus:
 * fetches, loads and stores go to GuestMemory first, and 32-bit accesses it does not claim inside
 * the peripheral window go to the register model inherited from PeripheralProgram. When the
 * processor reaches an address listed in layout_.rom_routines, call_native runs it natively. The
 * MD5 routines keep one hash object per guest context address in md5_, and tinfl keeps one zlib
 * inflater per decompressor address in inflaters_, released in the destructor. A processor fault
 * halts the program, reporting the faulting pc.
 */
#include "sim/riscv_program.h"

#include <cstdio>
#include <cstring>

namespace vchip {

namespace {

using std::chrono::microseconds;

// Peripheral window [0x60000000, 0x60100000); only word accesses inside it reach the register
// model.
constexpr std::uint32_t kPeripheralsBegin = 0x60000000;
constexpr std::uint32_t kPeripheralsEnd = 0x60100000;
// The whole decompressor state must be mapped before tinfl touches it, so a short buffer fails the
// call instead of being partly written.
constexpr std::uint32_t kTinflDecompressorSize = 10992;
// Smallest output span accepted when the caller has not set the non-wrapping flag.
constexpr std::uint32_t kTinflDictionary = 32768;
constexpr std::uint32_t kMd5ContextSize = 88;

}  // namespace

// cpu_ is declared after layout_ and memory_, so both are set before the processor is built with
// this object as its bus.
RiscvProgram::RiscvProgram(const ChipProfile& chip, GuestMemory& memory, FlashMemory& flash,
                           std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                           ProgramSettings settings, std::uint32_t entry)
    : PeripheralProgram(chip, flash, std::move(registers), link, settings),
      layout_(*chip.riscv),
      memory_(memory),
      cpu_(*this, entry) {}

// Each live inflater is ended here, while the MD5 hashes are freed by their unique_ptr.
RiscvProgram::~RiscvProgram() {
    for (auto& [address, stream] : inflaters_)
        inflateEnd(stream.get());
}

// Returning false after halt tells the caller that this slice stopped on an exception.
bool RiscvProgram::run_processor(std::uint64_t count) {
    if (cpu_.run(count) == RiscvCpu::State::kFaulted) {
        char where[64];
        std::snprintf(where, sizeof where, "exception at pc 0x%08X", cpu_.pc());
        halt(where);
        return false;
    }
    return true;
}

// ---- memory map ----

RiscvBus::CodeWindow RiscvProgram::code_window() {
    // On C3/C2 code runs only from the instruction-bus view.
    return {layout_.dram_base + layout_.iram_offset, layout_.dram_size, memory_.at(0)};
}

bool RiscvProgram::fetch(std::uint32_t address, std::uint16_t& half) {
    // Both bytes of the half-word must be mapped.
    const auto index = memory_.index_of(address, 2);
    // On C3/C2 code runs only from the instruction-bus view.
    if (!index || (layout_.iram_offset != 0 && !memory_.in_instruction_view(address)))
        return false;
    // Little-endian: bytes 0x13, 0x00 give 0x0013.
    half = static_cast<std::uint16_t>(memory_.at(*index)[0] | memory_.at(*index)[1] << 8);
    return true;
}

bool RiscvProgram::load(std::uint32_t address, int bytes, std::uint32_t& value) {
    // A present result means guest memory owns the address, and that result is returned as is;
    // otherwise the peripheral window is tried.
    if (const auto in_ram = memory_.load(address, bytes, value))
        return *in_ram;
    // Byte and half-word accesses to peripherals return false, which the processor treats as a
    // fatal access.
    if (address >= kPeripheralsBegin && address < kPeripheralsEnd && bytes == 4) {
        value = load_register(address);
        return true;
    }
    return false;
}

bool RiscvProgram::store(std::uint32_t address, int bytes, std::uint32_t value) {
    if (const auto in_ram = memory_.store(address, bytes, value))
        return *in_ram;
    if (address >= kPeripheralsBegin && address < kPeripheralsEnd && bytes == 4) {
        store_register(address, value);
        return true;
    }
    return false;
}

// Null unless every byte of [address, address + length) is mapped; the ROM routines fail the call
// on null.
std::uint8_t* RiscvProgram::guest(std::uint32_t address, std::uint32_t length) {
    const auto index = memory_.index_of(address, length);
    return index ? memory_.at(*index) : nullptr;
}

// ---- ROM routines ----

bool RiscvProgram::call_native(std::uint32_t address, std::array<std::uint32_t, 32>& x) {
    // An address that is no listed routine returns false, leaving the processor with an address it
    // cannot fetch.
    const auto found = layout_.rom_routines.find(address);
    if (found == layout_.rom_routines.end())
        return false;
    // a0 is x10, the first argument and the return-value register.
    constexpr int a0 = 10;
    switch (found->second) {
        case RomRoutine::kSpiAttach:
            return true;
        case RomRoutine::kDelayMicroseconds:
            // The first argument is the delay in microseconds; it advances simulated time instead
            // of running a loop.
            add_time(microseconds(x[a0]));
            return true;
        case RomRoutine::kSoftwareReset:
            halt("software reset");
            return true;
        case RomRoutine::kTinflDecompress:
            return tinfl(x);
        default:
            // Every other routine in the table is one of the MD5 entry points.
            return md5_routine(found->second, x);
    }
}

bool RiscvProgram::md5_routine(RomRoutine routine, std::array<std::uint32_t, 32>& x) {
    constexpr int a0 = 10, a1 = 11, a2 = 12;
    // MD5Final takes (digest, context), the mbedTLS finish (context, digest).
    const std::uint32_t context = routine == RomRoutine::kMd5Final ? x[a1] : x[a0];
    // The context must be fully mapped before any of the MD5 routines runs.
    std::uint8_t* state = guest(context, kMd5ContextSize);
    if (!state)
        return false;
    switch (routine) {
        case RomRoutine::kMd5Init:
        case RomRoutine::kMbedtlsMd5Starts:
            // The ROM keeps its state in the whole context.
            std::memset(state, 0x5C, kMd5ContextSize);
            // A second init on the same context discards the earlier hash and starts over.
            md5_[context] = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
            break;
        case RomRoutine::kMd5Update:
        case RomRoutine::kMbedtlsMd5Update: {
            const auto hash = md5_.find(context);
            const std::uint8_t* bytes = guest(x[a1], x[a2]);
            // An update before init fails; a zero-length update may pass an unmapped pointer.
            if (hash == md5_.end() || (!bytes && x[a2] != 0))
                return false;
            if (x[a2])
                hash->second->addData(QByteArrayView(reinterpret_cast<const char*>(bytes), x[a2]));
            break;
        }
        default: {
            const auto hash = md5_.find(context);
            const std::uint32_t digest_address = routine == RomRoutine::kMd5Final ? x[a0] : x[a1];
            std::uint8_t* digest = guest(digest_address, 16);
            if (hash == md5_.end() || !digest)
                return false;
            const QByteArray result = hash->second->result();
            std::memcpy(digest, result.constData(), 16);
            // The hash is dropped after its digest, so a second finish without a new init fails.
            md5_.erase(hash);
            break;
        }
    }
    // Every MD5 routine that succeeds returns 0 in a0.
    x[a0] = 0;
    return true;
}

// tinfl_decompress(decompressor, in, &in_size, out_start, out_next, &out_size,
// flags) on zlib, keeping one inflater per decompressor address.
bool RiscvProgram::tinfl(std::array<std::uint32_t, 32>& x) {
    // Arguments in order: decompressor, in, &in_size, out_start, out_next, &out_size, flags.
    constexpr int a0 = 10, a1 = 11, a2 = 12, a3 = 13, a4 = 14, a5 = 15, a6 = 16;
    constexpr std::uint32_t kParseZlibHeader = 1, kNonWrapping = 4;
    const std::uint32_t decompressor = x[a0];
    std::uint8_t* state = guest(decompressor, kTinflDecompressorSize);
    std::uint8_t* in_size_cell = guest(x[a2], 4);
    std::uint8_t* out_size_cell = guest(x[a5], 4);
    if (!state || !in_size_cell || !out_size_cell)
        return false;
    const auto read_cell = [](const std::uint8_t* cell) {
        return cell[0] | cell[1] << 8 | cell[2] << 16 | static_cast<std::uint32_t>(cell[3]) << 24;
    };
    const auto write_cell = [](std::uint8_t* cell, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            cell[i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const std::uint32_t in_size = read_cell(in_size_cell);
    const std::uint32_t out_size = read_cell(out_size_cell);
    const std::uint32_t flags = x[a6];
    const auto result = [&](std::int32_t status) {
        x[a0] = static_cast<std::uint32_t>(status);
        return true;
    };
    const std::uint8_t* input = guest(x[a1], in_size);
    std::uint8_t* output = guest(x[a4], out_size);
    // out_next below out_start is rejected as a failed call, not as a status.
    if ((!input && in_size) || (!output && out_size) || x[a4] < x[a3])
        return false;
    // A wrapping output buffer must be the whole 32 KiB dictionary.
    const std::uint32_t span = x[a4] - x[a3] + out_size;
    if (!(flags & kNonWrapping) && (span & (span - 1)) != 0)
        return result(-3);
    if (!(flags & kNonWrapping) && span < kTinflDictionary)
        return result(-3);

    // operator[] inserts an empty entry for a new decompressor, which the next check fills.
    auto& stream = inflaters_[decompressor];
    // A zero first state word, or no inflater yet, starts a new stream, ending any old one.
    if (read_cell(state) == 0 || !stream) {
        if (stream)
            inflateEnd(stream.get());
        stream = std::make_unique<z_stream>();
        std::memset(stream.get(), 0, sizeof(z_stream));
        // 15 window bits parse a zlib header; -15 reads raw deflate.
        inflateInit2(stream.get(), (flags & kParseZlibHeader) ? 15 : -15);
        // A nonzero first word makes later calls continue this stream.
        write_cell(state, 1);
        // The real decompressor uses all of its state: a short one overruns.
        write_cell(state + kTinflDecompressorSize - 4, 0x7F1F1F7F);
    }
    stream->next_in = const_cast<Bytef*>(input);
    stream->avail_in = in_size;
    stream->next_out = output;
    stream->avail_out = out_size;
    const int status = inflate(stream.get(), Z_SYNC_FLUSH);
    // The size cells are rewritten with the bytes consumed and produced, as the routine's in/out
    // contract needs.
    write_cell(in_size_cell, in_size - stream->avail_in);
    write_cell(out_size_cell, out_size - stream->avail_out);
    if (status == Z_STREAM_END)
        return result(0);
    if (status == Z_DATA_ERROR) {
        const bool adler = stream->msg && std::strcmp(stream->msg, "incorrect data check") == 0;
        // A failed Adler-32 check gives -2; other corrupt data gives -1.
        return result(adler ? -2 : -1);
    }
    if (status != Z_OK && status != Z_BUF_ERROR)
        return result(-1);
    // A full output buffer gives 2, asking for more output room.
    if (stream->avail_out == 0)
        return result(2);
    // All input consumed gives 1, asking for more input; otherwise 2.
    return result(stream->avail_in == 0 ? 1 : 2);
}

}  // namespace vchip
