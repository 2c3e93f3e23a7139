// elf2image and image_info, with esptool 4.11's lines.
#include "esptool/commands/image_commands.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>

#include "esptool/base/errors.h"
#include "esptool/base/text_format.h"
#include "esptool/commands/elf_file.h"
#include "esptool/commands/image_reader.h"

namespace esptool {

namespace {

// The first DROM segment must begin with this word for the application block to be printed. 256
// bytes is the length that segment needs, and every field read from it lies below that.
constexpr std::uint32_t app_description_magic = 0xABCD5432;
constexpr qsizetype app_description_length = 256;
// The bootloader block is recognised by this first byte of a DRAM segment at least 80 bytes long.
// Its fields are read from offsets 4 to 63.
constexpr std::uint8_t bootloader_description_magic = 0x50;
constexpr qsizetype bootloader_description_length = 80;

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
// short write leaves any existing file as it was. The message carries QSaveFile's own error
// string.
void write_file(const ImageFile& file) {
    QSaveFile out(QString::fromStdString(file.path));
    if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size() ||
        !out.commit()) {
        throw FatalError("Cannot write " + file.path + ": " + out.errorString().toStdString(),
                         ErrorCategory::bad_input);
    }
}

// Reads the whole file into memory. Only a failure to open throws.
QByteArray read_whole(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw FatalError("Cannot open " + path + ": " + file.errorString().toStdString(),
                         ErrorCategory::bad_input);
    }
    return file.readAll();
}

// Each char goes through unsigned char so that std::toupper never gets a negative value for bytes
// of 0x80 and above.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Puts the separator only between names: {"DROM", "DRAM"} with "," gives "DROM,DRAM", and an empty
// list gives "".
std::string joined(const std::vector<std::string>& names, const std::string& separator) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : separator) + name;
    }
    return text;
}

std::string hex_bytes(const QByteArray& bytes) {
    return bytes.toHex().toStdString();
}

// Prints a blank line, the text, then as many '=' as the text has bytes: "Segments information"
// gets 20.
void title(std::ostream& out, const std::string& text) {
    out << "\n" << text << "\n" << std::string(text.size(), '=') << "\n";
}

// A fixed-size text field: UTF-8 with every NUL removed.
std::string text_field(const QByteArray& data, qsizetype at, qsizetype length) {
    // QByteArray::mid stops at the end of the data, so a field running past it gives shorter text.
    QByteArray text = data.mid(at, length);
    text.replace('\0', QByteArray());
    return text.toStdString();
}

// Little-endian: the bytes 32 54 CD AB give 0xABCD5432. The top byte is widened before the shift
// so it is not shifted as a signed int. The caller must make sure four bytes exist at `at`.
std::uint32_t word_at(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Little-endian 16-bit value. The caller must make sure two bytes exist at `at`.
std::uint16_t half_at(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The value is major * 100 + minor: 305 prints "3.5".
std::string revision(std::uint16_t value) {
    return std::to_string(value / 100) + "." + std::to_string(value % 100);
}

// Walks the names in the chip's flash_size_order and returns the first whose code matches, so that
// order decides between names sharing a code. Returns nullopt when none matches.
std::optional<std::string> flash_size_name(const ChipInfo& chip, std::uint8_t code) {
    for (const std::string& name : chip.image->flash_size_order) {
        const auto found = chip.flash_size_codes->find(name);
        if (found != chip.flash_size_codes->end() && found->second == code) {
            return name;
        }
    }
    return std::nullopt;
}

// The first frequency entry with this code wins. Nothing found gives nullopt, which the caller
// prints as a warning.
std::optional<std::string> flash_freq_name(const ChipInfo& chip, std::uint8_t code) {
    for (const FrequencyCode& frequency : chip.frequencies) {
        if (frequency.code == code) {
            return frequency.name;
        }
    }
    return std::nullopt;
}

// Rows in the ESP8266 format are skipped, since their headers carry no chip ID. An ID no row has
// falls back to unsupported_chip_name, then to "Unknown ID".
std::string chip_id_name(std::uint16_t id) {
    for (const ChipInfo& chip : chip_table()) {
        if (!chip.image->esp8266_format && chip.chip_id == id) {
            return chip.name;
        }
    }
    return unsupported_chip_name(id).value_or("Unknown ID");
}

void print_version_1(const ChipInfo& chip, const ReadImage& image, std::ostream& out) {
    out << "Image version: " << image.version << "\n";
    // The entry is space-padded hex without "0x", unlike the version 2 report.
    out << (image.entry != 0 ? format("Entry point: %8x", image.entry) : "Entry point not set")
        << "\n";
    out << image.segments.size() << " segments\n\n";
    int index = 1;
    // Segments are numbered from 1 here but from 0 in the version 2 table.
    for (const ReadSegment& segment : image.segments) {
        out << format("Segment %d: len 0x%05x load 0x%08x file_offs 0x%08x [", index++,
                      static_cast<unsigned>(segment.data.size()), segment.address,
                      segment.file_offset)
            << joined(chip.image->memory_types_at(segment.address), ",") << "]\n";
    }
    out << format("Checksum: %02x ", image.stored_checksum)
        << (image.stored_checksum == image.calculated_checksum
                ? std::string("(valid)")
                : format("(invalid - calculated %02x)", image.calculated_checksum))
        << "\n";
    // The digest printed is the calculated one. It is marked valid only when it equals the digest
    // stored in the file.
    if (image.hash_appended) {
        out << "Validation Hash: " << hex_bytes(image.calculated_digest)
            << (image.calculated_digest == image.stored_digest ? " (valid)" : " (invalid)") << "\n";
    }
}

// If there is any DROM segment, the first one alone decides what is shown. If it lacks the
// application magic, nothing is printed, and the bootloader block is not looked for.
void print_descriptions(const ChipInfo& chip, const ReadImage& image, std::ostream& out) {
    const auto has_type = [&](const ReadSegment& segment, const std::string& name) {
        const std::vector<std::string> types = chip.image->memory_types_at(segment.address);
        return std::find(types.begin(), types.end(), name) != types.end();
    };
    const auto rom = std::find_if(image.segments.begin(), image.segments.end(),
                                  [&](const ReadSegment& s) { return has_type(s, "DROM"); });
    if (rom != image.segments.end()) {
        const QByteArray& data = rom->data;
        // esptool fails on a short one; it simply has no description.
        if (data.size() < app_description_length || word_at(data, 0) != app_description_magic) {
            return;
        }
        title(out, "Application information");
        out << "Project name: " << text_field(data, 48, 32) << "\n";
        out << "App version: " << text_field(data, 16, 32) << "\n";
        // The date at offset 96 is printed before the time at offset 80.
        out << "Compile time: " << text_field(data, 96, 16) << " " << text_field(data, 80, 16)
            << "\n";
        out << "ELF file SHA256: " << hex_bytes(data.mid(144, 32)) << "\n";
        out << "ESP-IDF: " << text_field(data, 112, 32) << "\n";
        out << "Minimal eFuse block revision: " << revision(half_at(data, 176)) << "\n";
        out << "Maximal eFuse block revision: " << revision(half_at(data, 178)) << "\n";
        // The byte at 180 is a power of two: 16 gives 65536 / 1024 = 64 KB. Zero and values of 32
        // or more print nothing, which also keeps the shift within 32 bits.
        const auto page_bits = static_cast<std::uint8_t>(data.at(180));
        if (page_bits != 0 && page_bits < 32) {
            out << "MMU page size: " << (1u << page_bits) / 1024 << " KB\n";
        }
        out << "Secure version: " << word_at(data, 4) << "\n";
        return;
    }
    const ReadSegment* ram = nullptr;
    // The loop keeps the last DRAM segment of at least 80 bytes, not the first, and only that one
    // is tested for the magic byte.
    for (const ReadSegment& segment : image.segments) {
        if (has_type(segment, "DRAM") && segment.data.size() >= bootloader_description_length) {
            ram = &segment;
        }
    }
    if (ram == nullptr ||
        static_cast<std::uint8_t>(ram->data.at(0)) != bootloader_description_magic) {
        return;
    }
    title(out, "Bootloader information");
    out << "Bootloader version: " << word_at(ram->data, 4) << "\n";
    out << "ESP-IDF: " << text_field(ram->data, 8, 32) << "\n";
    out << "Compile time: " << text_field(ram->data, 40, 24) << "\n";
}

void print_version_2(const ChipInfo& chip, const std::string& name, const ReadImage& image,
                     std::ostream& out) {
    // Indexed by the header's flash mode byte. Values of 4 and above print a warning instead.
    static const char* const modes[] = {"QIO", "QOUT", "DIO", "DOUT"};
    title(out, name + " image header");
    out << "Image version: " << image.version << "\n";
    out << (image.entry != 0 ? format("Entry point: 0x%08x", image.entry) : "Entry point not set")
        << "\n";
    out << "Segments: " << image.segments.size() << "\n";
    // The byte holds the size code in its high nibble and the frequency code in its low one: 0x2F
    // gives size code 2 and frequency code 0xF. The size warning prints the masked nibble
    // unshifted, 0x20 here.
    const std::uint8_t size_code = image.size_freq >> 4;
    const std::uint8_t freq_code = image.size_freq & 0x0F;
    const auto size = flash_size_name(chip, size_code);
    out << (size ? "Flash size: " + *size
                 : format("WARNING: Invalid flash size (0x%x)", image.size_freq & 0xF0))
        << "\n";
    const auto frequency = flash_freq_name(chip, freq_code);
    out << (frequency ? "Flash freq: " + *frequency
                      : format("WARNING: Invalid flash frequency (0x%x)", freq_code))
        << "\n";
    out << (image.flash_mode < 4 ? std::string("Flash mode: ") + modes[image.flash_mode]
                                 : format("WARNING: Invalid flash mode (%u)", image.flash_mode))
        << "\n";
    if (image.extended) {
        title(out, name + " extended image header");
        // A WP pin of 0xEE is reported as disabled.
        out << format("WP pin: 0x%x", image.wp_pin) << (image.wp_pin == 0xEE ? " (disabled)" : "")
            << "\n";
        // Three bytes hold six 4-bit drive strengths, low nibble first: byte 0 is clk then q, byte
        // 1 d then cs0, byte 2 hd then wp.
        const std::uint8_t* drive = image.drive_settings;
        out << format(
                   "Flash pins drive settings: clk_drv: 0x%x, q_drv: 0x%x, d_drv: 0x%x, "
                   "cs0_drv: 0x%x, hd_drv: 0x%x, wp_drv: 0x%x",
                   drive[0] & 0xF, drive[0] >> 4, drive[1] & 0xF, drive[1] >> 4, drive[2] & 0xF,
                   drive[2] >> 4)
            << "\n";
        out << "Chip ID: " << image.chip_id << " (" << chip_id_name(image.chip_id) << ")\n";
        // Full revisions are in hundredths: 103 prints as v1.3.
        out << format("Minimal chip revision: v%u.%u, (legacy min_rev = %u)",
                      image.min_rev_full / 100, image.min_rev_full % 100, image.min_rev)
            << "\n";
        out << format("Maximal chip revision: v%u.%u", image.max_rev_full / 100,
                      image.max_rev_full % 100)
            << "\n";
    }
    title(out, "Segments information");
    out << "Segment   Length   Load addr   File offs  Memory types\n";
    out << "-------  -------  ----------  ----------  ------------\n";
    int index = 0;
    for (const ReadSegment& segment : image.segments) {
        out << format("%7d  0x%05x  0x%08x  0x%08x  ", index++,
                      static_cast<unsigned>(segment.data.size()), segment.address,
                      segment.file_offset)
            << joined(chip.image->memory_types_at(segment.address), ", ") << "\n";
    }
    title(out, name + " image footer");
    // The stored checksum is printed as plain hex here, while a mismatching calculated one is
    // printed as two digits.
    out << format("Checksum: 0x%x ", image.stored_checksum)
        << (image.stored_checksum == image.calculated_checksum
                ? std::string("(valid)")
                : format("(invalid - calculated %02x)", image.calculated_checksum))
        << "\n";
    if (image.hash_appended) {
        out << "Validation hash: " << hex_bytes(image.calculated_digest)
            << (image.calculated_digest == image.stored_digest ? " (valid)" : " (invalid)") << "\n";
    }
    // Only the version 2 report goes on to the application or bootloader description.
    print_descriptions(chip, image, out);
}

}  // namespace

// The ELF is read, and the whole build done, before anything is written, so an unreadable ELF or a
// failed build creates no file.
void elf2image(const ChipInfo& chip, const Elf2ImageOptions& options, std::ostream& out) {
    const ElfFile elf = read_elf(options.input);
    // Every file is made before the first is written: a failure leaves none.
    const std::vector<ImageFile> files = build_app_image(chip, elf, options, out);
    for (const ImageFile& file : files) {
        write_file(file);
    }
    // Printed only after every file was committed, and std::endl flushes it.
    out << "Successfully created " << chip.key << " image." << std::endl;
}

void image_info(const ChipInfo* chip, const std::string& chip_title,
                const ImageInfoOptions& options, std::ostream& out) {
    const QByteArray bytes = read_whole(options.path);
    // The size line comes before the empty check, so an empty file still reports "File size: 0
    // (bytes)" before the error.
    out << "File size: " << bytes.size() << " (bytes)" << std::endl;
    if (bytes.isEmpty()) {
        throw FatalError("File is empty", ErrorCategory::bad_input);
    }
    const auto magic = static_cast<std::uint8_t>(bytes.at(0));
    // Only the first byte is checked: 0xE9 or 0xEA passes, and any other value is named in hex in
    // the error.
    if (magic != 0xE9 && magic != 0xEA) {
        throw FatalError(format("This is not a valid image (invalid magic number: 0x%x)", magic),
                         ErrorCategory::bad_input);
    }
    std::string name = chip_title;
    // With no --chip, the chip is taken from the image. If it cannot be told, the first table row
    // in the ESP8266 format is used. The upper-cased chip name then replaces `chip_title` in the
    // titles.
    if (chip == nullptr) {
        chip = chip_of_image(bytes);
        if (chip == nullptr) {
            chip = &*std::find_if(chip_table().begin(), chip_table().end(),
                                  [](const ChipInfo& row) { return row.image->esp8266_format; });
        }
        name = upper(chip->name);
        out << "Detected image type: " << name << std::endl;
    }
    const ReadImage image = read_image(*chip, bytes);
    // The reader's warnings come before the report itself.
    for (const std::string& warning : image.warnings) {
        out << warning << "\n";
    }
    // A version of 2 selects the extended report; any other value gives the version 1 report.
    if (options.version == 2) {
        print_version_2(*chip, name, image, out);
    } else {
        print_version_1(*chip, image, out);
    }
    out << std::flush;
}

}  // namespace esptool
