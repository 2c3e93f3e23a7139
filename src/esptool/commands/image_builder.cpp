// elf2image's layout, step for step as esptool 4.11 lays an image out, so
// that our images and esptool's are the same bytes.
#include "esptool/commands/image_builder.h"

#include <zlib.h>

#include <QCryptographicHash>
#include <algorithm>

#include "esptool/base/errors.h"
#include "esptool/base/text_format.h"

namespace esptool {

namespace {

// This page size is used when the chip lists no MMU page sizes, when the ELF gives no usable hint,
// and as the fallback after a warning.
constexpr std::uint32_t default_page = 0x10000;
// Each image header starts with this byte. An ESP8266 version 2 image instead opens with the
// second magic, and a normal header follows it later.
constexpr std::uint8_t image_magic = 0xE9;
constexpr std::uint8_t esp8266_v2_magic = 0xEA;
// Starting value of the XOR checksum over the data of counted segments.
constexpr std::uint8_t checksum_seed = 0xEF;
constexpr std::uint32_t segment_header_length = 8;
constexpr std::uint32_t segment_length_limit = 16 * 1024 * 1024;
constexpr std::size_t segment_count_limit = 16;
constexpr std::uint32_t app_description_magic = 0xABCD5432;
constexpr std::uint32_t app_description_length = 256;
// Byte offset inside the app description section that holds a power-of-two exponent for the page
// size; zero there means none is given.
constexpr std::uint32_t app_description_page_bits = 180;
// The ELF's SHA-256 is placed at this image offset when a flash-mapped app description segment
// exists and no explicit offset was given.
constexpr std::uint32_t app_elf_sha256_offset = 0xB0;
// Past its end the ESP32 ROM still reads this much of a flash segment.
constexpr std::uint32_t esp32_segment_end_reach = 0x24;
// Subtracted from an irom address to get the offset used in ESP8266 output file names.
constexpr std::uint32_t esp8266_irom_base = 0x40200000;
// Upper bound accepted for --pad-to-size.
constexpr std::uint64_t largest_flash = 128 * 1024 * 1024;

// One piece of the image being built. end() is 64-bit, so an address near the top of the range
// plus its data cannot wrap.
struct Segment {
    std::string name;
    std::uint32_t address = 0;
    QByteArray data;
    std::uint64_t end() const { return std::uint64_t{address} + data.size(); }
};

// Reads a little-endian 32-bit word; the caller must make sure four bytes exist at `at`.
std::uint32_t word_at(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Appends the value little-endian, so 0x12345678 appends 78 56 34 12.
void put_word(QByteArray& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.append(static_cast<char>(value >> shift));
    }
}

void put_half(QByteArray& out, std::uint16_t value) {
    out.append(static_cast<char>(value));
    out.append(static_cast<char>(value >> 8));
}

// zlib CRC-32 seeded with 0, used for the trailing word of ESP8266 version 2 images.
std::uint32_t crc32_of(const QByteArray& bytes) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()),
                                            static_cast<uInt>(bytes.size())));
}

// Builds a comma-joined list for error messages; an empty vector gives an empty string.
std::string join_names(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

std::string page_list(const std::vector<std::uint32_t>& sizes) {
    std::vector<std::string> names;
    for (std::uint32_t size : sizes) {
        // Sizes are shown in whole kilobytes, so 0x4000 becomes "16KB".
        names.push_back(std::to_string(size / 1024) + "KB");
    }
    return join_names(names);
}

// Builds the header byte with the size code in the high nibble and the frequency code in the low
// nibble. With no --flash_freq the low nibble is 0. For example, size code 2 and frequency code
// 0xF give 0x2F.
std::uint8_t size_freq_byte(const ChipInfo& chip, const Elf2ImageOptions& options) {
    // The size name is looked up exactly as given. An unknown name fails, and the error lists the
    // chip's flash_size_order.
    const auto size = chip.flash_size_codes->find(options.flash_size);
    if (size == chip.flash_size_codes->end()) {
        throw FatalError("Flash size '" + options.flash_size +
                             "' is not supported by this chip type. Supported sizes: " +
                             join_names(chip.image->flash_size_order),
                         ErrorCategory::bad_input);
    }
    std::uint8_t frequency = 0;
    if (options.flash_freq) {
        const auto found = std::find_if(
            chip.frequencies.begin(), chip.frequencies.end(),
            [&](const FrequencyCode& code) { return *options.flash_freq == code.name; });
        if (found == chip.frequencies.end()) {
            std::vector<std::string> names;
            for (const FrequencyCode& code : chip.frequencies) {
                names.push_back(code.name);
            }
            throw FatalError("Flash frequency '" + *options.flash_freq +
                                 "' is not supported by this chip type. Supported frequencies: " +
                                 join_names(names),
                             ErrorCategory::bad_input);
        }
        frequency = found->code;
    }
    return static_cast<std::uint8_t>(size->second << 4 | frequency);
}

// The mode byte is the mode's index in this list, so qio is 0 and dout is 3. Any other spelling,
// including "keep", is rejected.
std::uint8_t mode_byte(const std::string& mode) {
    static const std::vector<std::string> modes = {"qio", "qout", "dio", "dout"};
    const auto found = std::find(modes.begin(), modes.end(), mode);
    if (found == modes.end()) {
        throw FatalError("Flash mode '" + mode + "' is not one of qio, qout, dio, dout.",
                         ErrorCategory::bad_input);
    }
    return static_cast<std::uint8_t>(found - modes.begin());
}

// The MMU page the flash-mapped segments align to.
std::uint32_t mmu_page_size(const ChipInfo& chip, const ElfFile& elf,
                            const Elf2ImageOptions& options, std::ostream& out) {
    const std::vector<std::uint32_t>& allowed = chip.image->mmu_page_sizes;
    const auto checked = [&](std::uint32_t size) {
        if (std::find(allowed.begin(), allowed.end(), size) == allowed.end()) {
            throw FatalError(std::to_string(size) + " bytes is not a valid " + chip.name +
                                 " page size, select from " + page_list(allowed) + ".",
                             ErrorCategory::bad_input);
        }
        return size;
    };
    // An explicit page size wins, except that a chip with no list of page sizes always gets 64
    // KiB. For ESP8266-format chips the warning text is empty, so only a newline is printed.
    if (options.mmu_page_size) {
        if (allowed.empty()) {
            if (*options.mmu_page_size != default_page) {
                out << (chip.image->esp8266_format
                            ? std::string()
                            : std::string("Warning: Changing MMU page size is not supported on ") +
                                  chip.name + "! Defaulting to 64KB.")
                    << "\n";
            }
            return default_page;
        }
        return checked(*options.mmu_page_size);
    }
    if (allowed.empty()) {
        return default_page;
    }
    // With no explicit choice, the page size comes from a flash-mapped app description section
    // that is at least 256 bytes long and starts with the magic word. Anything else gives 64 KiB.
    const auto description =
        std::find_if(elf.sections.begin(), elf.sections.end(), [](const LoadedPiece& piece) {
            return piece.name.find(".flash.appdesc") != std::string::npos;
        });
    if (description == elf.sections.end() || !chip.image->is_flash_mapped(description->address) ||
        description->data.size() < static_cast<qsizetype>(app_description_length) ||
        word_at(description->data, 0) != app_description_magic) {
        return default_page;
    }
    const auto bits = static_cast<std::uint8_t>(description->data.at(app_description_page_bits));
    if (bits != 0) {
        // The byte is an exponent, so 16 gives 0x10000. Exponents of 32 or more give 0, which
        // still goes through `checked`.
        return checked(bits < 32 ? 1u << bits : 0);
    }
    // With no exponent given, the list is scanned from its last entry backwards for the first size
    // that divides the description's address minus 32. For example, address 0x3C010020 with 64 KiB
    // allowed gives 0x3C010000 % 0x10000 == 0, so 64 KiB is chosen.
    for (auto size = allowed.rbegin(); size != allowed.rend(); ++size) {
        if ((description->address - 32) % *size == 0) {
            out << "MMU page size not specified, set to " << *size / 1024 << " KB\n";
            return *size;
        }
    }
    out << "Warning: App description segment is not aligned to MMU page size, probably linker "
           "script issue or wrong MMU page size. Try to set MMU page size parameter manually.\n";
    return default_page;
}

// Accepts only digits followed by MB or KB, so "4MB" gives 4194304 and "512KB" gives 524288. Bare
// numbers, other units, zero and more than nine digits all fail as unknown.
std::uint32_t pad_to_size(const std::string& text) {
    const auto number = [&](std::size_t unit_length) -> std::optional<std::uint64_t> {
        const std::string digits = text.substr(0, text.size() - unit_length);
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        return std::stoull(digits);
    };
    std::optional<std::uint64_t> size;
    if (text.ends_with("MB") || text.ends_with("KB")) {
        size = number(2);
        if (size) {
            *size *= text.ends_with("MB") ? 1024 * 1024 : 1024;
        }
    }
    if (!size || *size == 0) {
        throw FatalError("Unknown size " + text, ErrorCategory::bad_input);
    }
    if (*size > largest_flash) {
        throw FatalError("--pad-to-size " + text + " is larger than any flash (128MB).",
                         ErrorCategory::bad_input);
    }
    return static_cast<std::uint32_t>(*size);
}

// esptool's merge: each piece joins the one before it when it starts where
// that one ends, in memory of the same kind.
std::vector<Segment> merged(const ImageLayout& layout, std::vector<Segment> segments) {
    std::vector<Segment> result;
    // Only the entry just before is considered. For example, 0x3FFB0000 with 0x100 bytes followed
    // by 0x3FFB0100 of the same memory type become one segment. A gap, a different memory type or
    // a segment out of address order starts a new one.
    for (Segment& segment : segments) {
        if (!result.empty()) {
            Segment& last = result.back();
            if (segment.address == last.end() &&
                layout.memory_types_at(last.address) == layout.memory_types_at(segment.address)) {
                last.data.append(segment.data);
                continue;
            }
        }
        result.push_back(std::move(segment));
    }
    return result;
}

// Appends segments to an image as esptool's writer does: length checks,
// the ELF's SHA-256 put in place, the checksum kept.
class ImageWriter {
  public:
    // sha_offset is a file offset into the finished image; with none, place_elf_sha256 does
    // nothing.
    ImageWriter(std::optional<std::uint32_t> sha_offset, QByteArray elf_sha256)
        : sha_offset_(sha_offset), elf_sha256_(std::move(elf_sha256)) {}

    QByteArray& bytes() { return bytes_; }
    // The current image length, which is also the file offset where the next segment header will
    // go.
    std::uint32_t position() const { return static_cast<std::uint32_t>(bytes_.size()); }

    // Each segment is written as its address word, its length word, then its data. `counted`
    // decides whether its bytes feed the checksum and counted_segments, while segments() counts
    // every write.
    void write(Segment segment, bool counted) {
        const auto length = static_cast<std::uint32_t>(segment.data.size());
        // Both length checks run before anything is appended, so a rejected segment leaves the
        // image unchanged.
        if (length % 4 != 0) {
            throw FatalError(format("Invalid %s segment length 0x%x. It has to be multiple of 4.",
                                    segment.name.c_str(), length),
                             ErrorCategory::bad_input);
        }
        if (length >= segment_length_limit) {
            throw FatalError(format("Invalid %s segment length 0x%x. The 16 MB limit has been "
                                    "exceeded.",
                                    segment.name.c_str(), length),
                             ErrorCategory::bad_input);
        }
        // The digest is placed before the header words are appended, so position() is still this
        // segment's header offset.
        place_elf_sha256(segment);
        put_word(bytes_, segment.address);
        put_word(bytes_, length);
        bytes_.append(segment.data);
        if (counted) {
            for (char byte : segment.data) {
                checksum_ ^= static_cast<std::uint8_t>(byte);
            }
            ++counted_segments_;
        }
        ++segments_;
    }

    // Zeros up to the last byte of a 16-byte line, then the checksum there.
    void write_checksum() {
        // Pads so the checksum lands on the last byte of a 16-byte line. At size 0x1234, 11 zeros
        // go in, the checksum sits at 0x123F, and the image ends at 0x1240.
        bytes_.append(QByteArray(15 - bytes_.size() % 16, '\0'));
        bytes_.append(static_cast<char>(checksum_));
    }

    int segments() const { return segments_; }
    int counted_segments() const { return counted_segments_; }

  private:
    void place_elf_sha256(Segment& segment) {
        if (!sha_offset_) {
            return;
        }
        // The window is measured from the segment's header offset, while `length` counts the data
        // only.
        const std::uint64_t header = position();
        const std::uint64_t length = segment.data.size();
        const std::uint64_t target = *sha_offset_;
        if (target < header || target >= header + length) {
            return;
        }
        const std::uint64_t into = target - header;
        // The digest must start past the 8-byte header, and `into` plus 32 must not exceed the
        // data length. Otherwise it would straddle a segment boundary.
        if (into < segment_header_length || into + 32 > length) {
            throw FatalError(
                format("Cannot place SHA256 digest on segment "
                       "boundary(elf_sha256_offset=%u, file_pos=%u, segment_size=%u)",
                       *sha_offset_, position(), static_cast<unsigned>(segment.data.size())),
                ErrorCategory::bad_input);
        }
        // Converts the header-relative offset into an offset within the data.
        const auto at = static_cast<qsizetype>(into - segment_header_length);
        // The digest is written only over 32 bytes that are already zero.
        if (segment.data.mid(at, 32) != QByteArray(32, '\0')) {
            throw FatalError(format("Contents of segment at SHA256 digest offset 0x%x are not all "
                                    "zero. Refusing to overwrite.",
                                    *sha_offset_),
                             ErrorCategory::bad_input);
        }
        segment.data.replace(at, 32, elf_sha256_);
    }

    QByteArray bytes_;
    std::uint8_t checksum_ = checksum_seed;
    int segments_ = 0;
    int counted_segments_ = 0;
    std::optional<std::uint32_t> sha_offset_;
    QByteArray elf_sha256_;
};

// The padding that puts a flash segment's data at a file offset matching
// its address within the page, when its header goes at `position`.
std::uint32_t alignment_padding(std::uint32_t address, std::uint32_t position, std::uint32_t page) {
    // Uses 64-bit signed arithmetic because the address's page offset minus the header can go
    // negative. Example with page 0x10000 and an address ending in 0x20: a header at 0x18 gives
    // 0x10000 - 0x18 + 0x18 = page, so no padding is needed and the data lands at 0x20.
    const std::int64_t align_past = std::int64_t{address % page} - segment_header_length;
    std::int64_t padding = (page - position % page) + align_past;
    if (padding == 0 || padding == page) {
        return 0;
    }
    // Otherwise the padding segment's own header is subtracted. From position 0x100, 0xFF18 - 8 =
    // 0xFF10; that padding segment ends at 0x10018, so the next data starts at 0x10020.
    padding -= segment_header_length;
    if (padding < 0) {
        padding += page;
    }
    return static_cast<std::uint32_t>(padding);
}

// A zero-filled segment at address 0, used for padding; its name appears only in error messages.
Segment zeros(std::uint32_t length, const std::string& name = {}) {
    return {name, 0, QByteArray(static_cast<qsizetype>(length), '\0')};
}

// Values shared by the header writers. build_app_image fills in page and size_freq after
// construction.
struct Layout {
    const ChipInfo& chip;
    const Elf2ImageOptions& options;
    std::uint32_t page;
    std::uint8_t mode;
    std::uint8_t size_freq;
    std::uint32_t entry;
};

// Eight bytes: magic, segment count, mode byte, size/frequency byte and entry address.
// ESP32-family images overwrite the count byte once the real count is known.
QByteArray common_header(std::uint8_t magic, std::size_t count, const Layout& layout) {
    QByteArray header;
    header.append(static_cast<char>(magic));
    header.append(static_cast<char>(count));
    header.append(static_cast<char>(layout.mode));
    header.append(static_cast<char>(layout.size_freq));
    put_word(header, layout.entry);
    return header;
}

// Sixteen bytes that follow the common header, so the first ESP32-family segment header sits at
// offset 24. chip_id is dereferenced, so the chip must have one.
QByteArray extended_header(const Layout& layout, bool append_digest) {
    QByteArray header;
    header.append('\xEE');  // WP pin: not used
    header.append(QByteArray(3, '\0'));
    put_half(header, static_cast<std::uint16_t>(*layout.chip.chip_id));
    header.append(static_cast<char>(layout.options.min_rev));
    put_half(header, static_cast<std::uint16_t>(layout.options.min_rev_full));
    put_half(header, static_cast<std::uint16_t>(layout.options.max_rev_full));
    header.append(QByteArray(4, '\0'));
    header.append(append_digest ? '\1' : '\0');
    return header;
}

// Flash segments with the same MMU page would need the same mapping.
void check_pages(const std::vector<Segment>& flash, std::uint32_t page) {
    // Only neighbours are compared, so the list must already be in address order apart from any
    // segment moved to the front.
    for (std::size_t i = 1; i < flash.size(); ++i) {
        if (flash[i].address / page == flash[i - 1].address / page) {
            throw FatalError(format("Segment loaded at 0x%08x lands in same %u KB flash mapping as "
                                    "segment loaded at 0x%08x. Can't generate binary. Suggest "
                                    "changing linker script or ELF to merge sections.",
                                    flash[i].address, page / 1024, flash[i - 1].address),
                             ErrorCategory::bad_input);
        }
    }
}

// The ESP32 ROM reads a little past a flash segment's end.
void extend_segment_end(const Layout& layout, ImageWriter& writer, Segment& segment) {
    if (!layout.chip.image->pads_flash_segment_ends) {
        return;
    }
    // `end` is the file offset just past the data. If it falls less than 0x24 into a page, zeros
    // are appended to reach 0x24; for example, 0x10 into a page gets 0x14 zero bytes.
    const std::uint64_t end = writer.position() + segment_header_length + segment.data.size();
    const std::uint32_t into_page = static_cast<std::uint32_t>(end % layout.page);
    if (into_page < esp32_segment_end_reach) {
        segment.data.append(QByteArray(esp32_segment_end_reach - into_page, '\0'));
    }
}

std::optional<std::uint32_t> elf_sha256_offset(const ChipInfo& chip,
                                               const std::vector<Segment>& segments,
                                               const Elf2ImageOptions& options) {
    // An explicit nonzero offset wins; zero counts as no choice.
    if (options.elf_sha256_offset && *options.elf_sha256_offset != 0) {
        return options.elf_sha256_offset;
    }
    const auto description =
        std::find_if(segments.begin(), segments.end(), [](const Segment& segment) {
            return segment.name.find(".flash.appdesc") != std::string::npos;
        });
    if (description != segments.end() && chip.image->is_flash_mapped(description->address)) {
        return app_elf_sha256_offset;
    }
    return std::nullopt;
}

// Moves the first segment with that name to the front and keeps the others in order; nothing
// changes if no segment has that name.
void move_to_front(std::vector<Segment>& segments, const std::string& name) {
    const auto found = std::find_if(segments.begin(), segments.end(),
                                    [&](const Segment& segment) { return segment.name == name; });
    if (found != segments.end()) {
        std::rotate(segments.begin(), found, found + 1);
    }
}

QByteArray esp32_family_image(const Layout& layout, std::vector<Segment> segments,
                              const QByteArray& elf_sha256) {
    const Elf2ImageOptions& options = layout.options;
    // A RAM-only header never gets a digest, even when one is asked for.
    const bool append_digest = options.append_digest && !options.ram_only_header;
    // secure_pad_v2 takes precedence. Version 1 padding applies only on chips with secure_boot_v1,
    // and either kind needs the digest.
    const int secure_pad = options.secure_pad_v2                                     ? 2
                           : options.secure_pad && layout.chip.image->secure_boot_v1 ? 1
                                                                                     : 0;
    if (secure_pad != 0 && !append_digest) {
        throw FatalError(
            "secure_pad only applies if a SHA-256 digest is also appended to the image",
            ErrorCategory::bad_input);
    }
    ImageWriter writer(elf_sha256_offset(layout.chip, segments, options), elf_sha256);
    // The count byte written here comes from segments.size(). It is overwritten at the end,
    // because padding and split RAM segments change the count.
    writer.bytes() = common_header(image_magic, segments.size(), layout);
    writer.bytes().append(extended_header(layout, append_digest));

    std::vector<Segment> flash;
    std::vector<Segment> ram;
    // Segments are split by whether their address is flash-mapped. Each side is then put in
    // address order with stable_sort, so equal addresses keep their ELF order.
    for (Segment& segment : segments) {
        (layout.chip.image->is_flash_mapped(segment.address) ? flash : ram)
            .push_back(std::move(segment));
    }
    const auto by_address = [](const Segment& a, const Segment& b) {
        return a.address < b.address;
    };
    std::stable_sort(flash.begin(), flash.end(), by_address);
    std::stable_sort(ram.begin(), ram.end(), by_address);
    move_to_front(flash, ".flash.appdesc");
    move_to_front(ram, ".dram0.bootdesc");
    check_pages(flash, layout.page);

    // RAM-only layout: the RAM segments come first and are the only counted ones, then the
    // checksum, then the flash segments, which are written uncounted.
    if (options.ram_only_header) {
        for (Segment& segment : ram) {
            writer.write(std::move(segment), true);
        }
        writer.write_checksum();
        const std::uint32_t boot_offset = layout.chip.bootloader_offset;
        // Flash segments go in reverse address order. Padding is computed as usual, then shifted
        // down by the bootloader offset; a page is added first when that shift would take it below
        // the header size.
        for (auto segment = flash.rbegin(); segment != flash.rend(); ++segment) {
            std::int64_t padding =
                alignment_padding(segment->address, writer.position(), layout.page);
            if (padding < std::int64_t{boot_offset} - segment_header_length) {
                padding += layout.page;
            }
            padding -= boot_offset;
            writer.write(zeros(static_cast<std::uint32_t>(padding)), false);
            extend_segment_end(layout, writer, *segment);
            writer.write(std::move(*segment), false);
        }
        // Only the counted RAM segments are declared in the header.
        writer.bytes()[1] = static_cast<char>(writer.counted_segments());
    } else {
        std::size_t next_ram = 0;
        // Standard layout: before each flash segment, the file is advanced until that segment's
        // data lands at its page offset. The loop moves on to the next flash segment only once the
        // padding is zero.
        for (std::size_t next_flash = 0; next_flash < flash.size();) {
            Segment& segment = flash[next_flash];
            const std::uint32_t padding =
                alignment_padding(segment.address, writer.position(), layout.page);
            if (padding == 0) {
                extend_segment_end(layout, writer, segment);
                writer.write(std::move(segment), true);
                ++next_flash;
                continue;
            }
            // RAM data fills the gap where it can, rather than zeros.
            if (next_ram < ram.size() && padding > segment_header_length) {
                Segment& filler = ram[next_ram];
                const qsizetype taken = std::min<qsizetype>(padding, filler.data.size());
                writer.write({filler.name, filler.address, filler.data.left(taken)}, true);
                filler.data.remove(0, taken);
                filler.address += static_cast<std::uint32_t>(taken);
                if (filler.data.isEmpty()) {
                    ++next_ram;
                }
            } else {
                // Otherwise a counted zero segment fills the gap; it carries the flash segment's
                // name for error messages.
                writer.write(zeros(padding, segment.name), true);
            }
        }
        // RAM left over after the last flash segment is appended whole.
        for (; next_ram < ram.size(); ++next_ram) {
            writer.write(std::move(ram[next_ram]), true);
        }
        if (secure_pad != 0) {
            // The padding makes the padding segment's data end exactly 16 plus 112 (v1) or 32 (v2)
            // bytes short of a page boundary. `into_page` includes the padding segment's own
            // header.
            const std::uint32_t signature_space = secure_pad == 1 ? 112 : 32;
            const std::int64_t into_page =
                (writer.position() + segment_header_length) % layout.page;
            std::int64_t padding = (std::int64_t{layout.page} - into_page - 16 - signature_space) %
                                   std::int64_t{layout.page};
            if (padding < 0) {
                padding += layout.page;
            }
            writer.write(zeros(static_cast<std::uint32_t>(padding)), true);
        }
        writer.write_checksum();
        // The count now includes padding segments and split RAM pieces.
        writer.bytes()[1] = static_cast<char>(writer.segments());
        if (append_digest) {
            // The SHA-256 covers everything up to and including the checksum line.
            writer.bytes().append(
                QCryptographicHash::hash(writer.bytes(), QCryptographicHash::Sha256));
        }
    }
    QByteArray image = writer.bytes();
    // Pads with 0xFF up to a whole multiple of the size; an image that is already a multiple is
    // left as it is. For example, a 0x2A010-byte image with 64KB becomes 0x30000.
    if (options.pad_to_size) {
        const std::uint32_t size = pad_to_size(*options.pad_to_size);
        if (image.size() % size != 0) {
            image.append(QByteArray(size - image.size() % size, '\xFF'));
        }
    }
    return image;
}

// os.path.splitext's root.
std::string without_extension(const std::string& path) {
    // find_last_of returns npos when there is no slash, and npos + 1 wraps to 0, so the name then
    // starts at the beginning. "build/app.elf" gives "build/app", while "a.b/app" is unchanged
    // because its dot lies before the name.
    const std::size_t name = path.find_last_of('/') + 1;
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name) {
        return path;
    }
    // A name of leading dots only (".elf") has no extension.
    if (path.find_first_not_of('.', name) > dot) {
        return path;
    }
    return path.substr(0, dot);
}

// The ESP8266's irom0 segment, read in place from flash; at most one.
std::optional<Segment> take_irom(const ChipInfo& chip, std::vector<Segment>& segments) {
    // Segments whose address falls in the chip's irom range are pulled out; the others stay in
    // `segments` in their order.
    std::vector<Segment> irom;
    std::vector<Segment> rest;
    for (Segment& segment : segments) {
        (chip.image->irom.contains(segment.address) ? irom : rest).push_back(std::move(segment));
    }
    segments = std::move(rest);
    if (irom.size() > 1) {
        throw FatalError(
            format("Found %zu segments that could be irom0. Bad ELF file?", irom.size()),
            ErrorCategory::bad_input);
    }
    if (irom.empty()) {
        return std::nullopt;
    }
    return std::move(irom.front());
}

std::vector<ImageFile> esp8266_images(const Layout& layout, std::vector<Segment> segments) {
    const Elf2ImageOptions& options = layout.options;
    std::optional<Segment> irom = take_irom(layout.chip, segments);
    // Version 1 writes a header and the non-irom segments to one file, and the raw irom to a
    // second file named after its offset. For example, irom at 0x40210000 with prefix "app-" gives
    // "app-0x10000.bin". Without --output, the prefix is the input path plus "-".
    if (options.version == 1) {
        ImageWriter writer(std::nullopt, {});
        writer.bytes() = common_header(image_magic, segments.size(), layout);
        for (Segment& segment : segments) {
            writer.write(std::move(segment), true);
        }
        writer.write_checksum();
        const std::string prefix = options.output ? *options.output : options.input + "-";
        std::vector<ImageFile> files = {{prefix + "0x00000.bin", writer.bytes()}};
        if (irom) {
            files.push_back(
                {prefix + format("0x%05x.bin", irom->address - esp8266_irom_base), irom->data});
        }
        return files;
    }
    ImageWriter writer(std::nullopt, {});
    // Version 2 starts with a header declaring 4 segments. Next comes the irom, padded to a
    // multiple of 16 and written uncounted at address 0, then a second header with the real count,
    // followed by the counted remaining segments.
    writer.bytes() = common_header(esp8266_v2_magic, 4, layout);
    std::uint32_t irom_offset = 0;
    if (irom) {
        // The file name uses the irom offset rounded down to 4 KiB, so 0x40210123 gives 0x10000.
        irom_offset = (irom->address - esp8266_irom_base) & ~0xFFFu;
        QByteArray data = irom->data;
        data.append(QByteArray((16 - data.size() % 16) % 16, '\0'));
        writer.write({irom->name, 0, data}, false);
    }
    writer.bytes().append(common_header(image_magic, segments.size(), layout));
    for (Segment& segment : segments) {
        writer.write(std::move(segment), true);
    }
    writer.write_checksum();
    QByteArray image = writer.bytes();
    const std::uint32_t crc = crc32_of(image);
    // The last word comes from the CRC: its complement when the top bit is set, otherwise the CRC
    // plus one.
    put_word(image, crc & 0x80000000u ? crc ^ 0xFFFFFFFFu : crc + 1);
    const std::string path =
        options.output ? *options.output
                       : without_extension(options.input) + format("-0x%05x.bin", irom_offset);
    return {{path, image}};
}

}  // namespace

std::vector<ImageFile> build_app_image(const ChipInfo& chip, const ElfFile& elf,
                                       const Elf2ImageOptions& options, std::ostream& out) {
    for (const std::string& warning : elf.warnings) {
        out << warning << "\n";
    }
    out << "Creating " << chip.key << " image..." << std::endl;
    if (chip.image->esp8266_format && options.version == 3) {
        throw FatalError("elf2image --version 3 is not supported by this engine.",
                         ErrorCategory::unsupported);
    }
    // mode_byte rejects a bad mode first. The page and size_freq placeholders are replaced below.
    Layout layout{chip, options, default_page, mode_byte(options.flash_mode), 0, elf.entry};
    layout.page = mmu_page_size(chip, elf, options, out);
    std::vector<Segment> segments;
    // use_segments takes the ELF's program segments instead of its sections.
    for (const LoadedPiece& piece : options.use_segments ? elf.segments : elf.sections) {
        segments.push_back({piece.name, piece.address, piece.data});
    }
    if (options.pad_to_size) {
        // Checks --pad-to-size early so bad input fails before any layout work; the value is
        // parsed again when padding.
        pad_to_size(*options.pad_to_size);
    }
    layout.size_freq = size_freq_byte(chip, options);
    // For RAM-only headers, all segments are sorted by address before merging, so pieces that were
    // apart in ELF order can merge.
    if (options.ram_only_header && !chip.image->esp8266_format) {
        out << "Image has only RAM segments visible. ROM segments are hidden and SHA256 digest is "
               "not appended.\n";
        std::stable_sort(segments.begin(), segments.end(),
                         [](const Segment& a, const Segment& b) { return a.address < b.address; });
    }
    const std::size_t before = segments.size();
    segments = merged(*chip.image, std::move(segments));
    if (segments.size() < before) {
        const std::size_t count = before - segments.size();
        out << "Merged " << count << " ELF section" << (count == 1 ? "" : "s") << "\n";
    }
    if (segments.size() > segment_count_limit) {
        throw FatalError(format("Invalid segment count %zu (max 16). Usually this indicates a "
                                "linker script problem.",
                                segments.size()),
                         ErrorCategory::bad_input);
    }
    if (chip.image->esp8266_format) {
        return esp8266_images(layout, std::move(segments));
    }
    // Without --output, the image goes next to the input with its extension replaced by ".bin".
    const std::string path =
        options.output ? *options.output : without_extension(options.input) + ".bin";
    return {{path, esp32_family_image(layout, std::move(segments), elf.sha256)}};
}

}  // namespace esptool
