// The whole client, write_flash from connection to the last reply, against a
// chip whose replies the fuzzer shapes (scripted_device.h). A write may fail
// in any way the replies call for, with a message; it never ends in success
// unless each file was checked with "Hash of data verified." against the
// flash's MD5s of the whole region written, and, while the simulated ROM
// accepted every flash request and no reply was made up, its flash holds the
// file (changed only where esptool changes image headers).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "esptool/base/errors.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/flash_settings.h"
#include "esptool/commands/image_header.h"
#include "esptool/loader/chips.h"
#include "esptool/transport/open_port.h"
#include "esptool/transport/serial_port.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "scripted_device.h"
#include "sim/chip_profile.h"
#include "virtual_time.h"

namespace {

// Small, so that a run costs little: the smallest size esptool names.
constexpr std::size_t flash_size = 256 * 1024;
constexpr std::uint32_t sector_size = 0x1000;
const char* const port_name = "/dev/ttyFUZZ";

ScriptedDevice* connected_device = nullptr;

const std::vector<esptool::BeforeReset> befores = {esptool::BeforeReset::no_reset_no_sync,
                                                   esptool::BeforeReset::no_reset,
                                                   esptool::BeforeReset::default_reset};
const std::vector<esptool::AfterReset> afters = {
    esptool::AfterReset::hard_reset, esptool::AfterReset::soft_reset, esptool::AfterReset::no_reset,
    esptool::AfterReset::no_reset_stub};
const std::vector<esptool::FlashMode> modes = {esptool::FlashMode::keep, esptool::FlashMode::qio,
                                               esptool::FlashMode::qout, esptool::FlashMode::dio,
                                               esptool::FlashMode::dout};
const std::vector<std::string> frequencies = {"keep", "80m", "40m", "26m", "20m", "60m"};
const std::vector<std::string> sizes = {"keep", "detect", "256KB", "512KB", "1MB", "4MB", "2MB-c1"};

const std::vector<vchip::ChipProfile>& profiles() {
    static const std::vector<vchip::ChipProfile> all = [] {
        std::vector<vchip::ChipProfile> made;
        for (const std::string& name : vchip::chip_names()) {
            made.push_back(*vchip::chip_profile(name));
        }
        return made;
    }();
    return all;
}

const QTemporaryDir& image_folder() {
    static const QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    return folder;
}

struct Image {
    std::uint32_t address;
    QByteArray contents;
};

Image make_image(FuzzInput& input, const esptool::ChipInfo& chip) {
    Image image;
    switch (input.pick(5)) {
        case 0:
            image.address = chip.bootloader_offset;
            break;
        case 1:
            image.address = 0x0;
            break;
        case 2:
            image.address = 0x8000;
            break;
        case 3:
            image.address = 0x10000;
            break;
        default:
            image.address = input.u32() % (flash_size + sector_size);
            break;
    }
    const std::size_t length = input.u16() % 6000;
    if (input.flag()) {
        image.contents = input.bytes(length);
    } else {
        // Long runs of a short pattern: many blocks from a short input.
        const QByteArray pattern = input.short_bytes();
        image.contents = pattern.isEmpty()
                             ? QByteArray()
                             : pattern.repeated(static_cast<qsizetype>(length) / pattern.size());
    }
    return image;
}

bool share_a_sector(const Image& a, const Image& b) {
    const auto first_sector = [](const Image& image) { return image.address / sector_size; };
    const auto last_sector = [](const Image& image) {
        const auto length =
            static_cast<std::uint64_t>(std::max<qsizetype>(image.contents.size(), 1));
        return static_cast<std::uint32_t>((image.address + length - 1) / sector_size);
    };
    return first_sector(a) <= last_sector(b) && first_sector(b) <= last_sector(a);
}

std::string write_image_file(std::size_t index, const QByteArray& contents) {
    const QString path = image_folder().filePath(QStringLiteral("image%1.bin").arg(index));
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(contents) == contents.size());
    return path.toStdString();
}

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// Where esptool may rewrite a file at a bootloader offset: the flash mode
// and size/frequency bytes, and an appended SHA-256 after the image.
std::set<qsizetype> changeable_bytes(const Image& image) {
    std::set<qsizetype> positions;
    for (const esptool::ChipInfo& chip : esptool::chip_table()) {
        if (image.address != chip.bootloader_offset) {
            continue;
        }
        positions.insert({2, 3});
        const esptool::ImageCheck check = esptool::inspect_image(chip, image.contents);
        if (check.parses && check.hash_appended) {
            for (qsizetype i = check.image_length; i < check.image_length + 32; ++i) {
                positions.insert(i);
            }
        }
    }
    return positions;
}

// Whether the MD5s asked for, together, span [start, start + length): one
// for the whole region, or one per piece when unchanged sectors are skipped.
bool md5_covers(const std::vector<ScriptedDevice::Md5Request>& requests, std::uint32_t start,
                std::uint32_t length) {
    std::uint64_t covered_to = start;
    bool extended = true;
    while (covered_to < static_cast<std::uint64_t>(start) + length && extended) {
        extended = false;
        for (const ScriptedDevice::Md5Request& request : requests) {
            const std::uint64_t end = static_cast<std::uint64_t>(request.address) + request.length;
            if (request.address <= covered_to && end > covered_to) {
                covered_to = end;
                extended = true;
            }
        }
    }
    return covered_to >= static_cast<std::uint64_t>(start) + length;
}

void check_successful_write(const std::vector<Image>& images, const ScriptedDevice& device,
                            const std::string& output, bool verification_expected) {
    std::size_t written = 0;
    for (const Image& image : images) {
        if (image.contents.isEmpty()) {
            continue;
        }
        ++written;
        const std::uint32_t start = image.address / sector_size * sector_size;
        const std::uint32_t prefix = image.address - start;
        // The erased bytes before the file, and the file: what must have been
        // written and checked (the 0xFF padding after it is filler).
        const auto length = static_cast<std::uint32_t>(prefix + image.contents.size());
        if (verification_expected) {
            FUZZ_CHECK(md5_covers(device.md5_requests(), start, length));
        }
        if (device.flash_request_refused() || device.replies_made_up()) {
            continue;
        }
        FUZZ_CHECK(device.flash().contains(start, length));
        const std::vector<std::uint8_t> held = device.flash().read(start, length);
        const std::set<qsizetype> changeable = changeable_bytes(image);
        for (std::uint32_t i = 0; i < length; ++i) {
            const qsizetype in_file = static_cast<qsizetype>(i) - prefix;
            const bool from_file = in_file >= 0 && in_file < image.contents.size();
            if (!from_file) {
                FUZZ_CHECK(held[i] == 0xFF);
            } else if (!changeable.contains(in_file)) {
                FUZZ_CHECK(held[i] == static_cast<std::uint8_t>(image.contents.at(in_file)));
            }
        }
    }
    if (verification_expected) {
        FUZZ_CHECK(count_of(output, "Hash of data verified.") == written);
    }
}

}  // namespace

// The engine's one way to a device, replaced at link time: this program
// defines everything of open_port.h, so the engine's own ports (serial and
// network) are never linked in. A function added there fails the link here.
std::unique_ptr<esptool::SerialPort> esptool::open_port(const std::string& port,
                                                        std::uint32_t baud) {
    FUZZ_CHECK(connected_device != nullptr);
    return std::make_unique<ScriptedDevicePort>(*connected_device, port, baud);
}

bool esptool::is_network_port(const std::string&) {
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const vchip::ChipProfile& profile = profiles()[input.pick(profiles().size())];
    const esptool::ChipInfo* chip = esptool::chip_by_key(profile.name);
    FUZZ_CHECK(chip != nullptr);

    esptool::ConnectOptions connect;
    connect.port = port_name;
    // Waits cost nothing here (virtual_time.h): sync retries and the pause
    // after a baud change too.
    connect.before = befores[input.pick(befores.size())];
    connect.connect_attempts = 1 + static_cast<int>(input.pick(2));
    connect.baud = input.flag() ? 460800 : 115200;
    switch (input.pick(3)) {
        case 0:
            connect.chip = nullptr;  // detect it
            break;
        case 1:
            connect.chip = chip;
            break;
        default:
            connect.chip = &esptool::chip_table()[input.pick(esptool::chip_table().size())];
            break;
    }
    connect.after = afters[input.pick(afters.size())];
    connect.trace = input.flag();

    esptool::WriteFlashOptions write;
    write.compress = input.flag();
    write.erase_all = input.flag();
    write.no_skip = input.flag();
    const bool progress_in_place = input.flag();
    write.flash.mode = modes[input.pick(modes.size())];
    if (const std::string& frequency = frequencies[input.pick(frequencies.size())];
        frequency != "keep") {
        write.flash.frequency = frequency;
    }
    write.flash.size = esptool::FlashSizeChoice::parse(sizes[input.pick(sizes.size())]);
    std::vector<Image> images(1 + input.pick(2));
    for (Image& image : images) {
        image = make_image(input, *chip);
    }
    // The command line refuses two files in one sector before the engine
    // sees them.
    if (images.size() == 2 && share_a_sector(images[0], images[1])) {
        images.pop_back();
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        write.images.push_back({images[i].address, write_image_file(i, images[i].contents)});
    }

    // One flash for all runs, erased for each: cheaper than a new one.
    static vchip::FlashMemory flash(flash_size, "");
    flash.erase(0, flash_size);
    ScriptedDevice device(profile, flash, input);
    connected_device = &device;
    std::ostringstream out;
    bool succeeded = false;
    try {
        const VirtualTime instant_waits;
        esptool::EsptoolProgressLines progress(out, progress_in_place);
        esptool::write_flash(connect, write, progress, out);
        succeeded = true;
    } catch (const esptool::FatalError& error) {
        // Every failure says what went wrong.
        FUZZ_CHECK(error.what()[0] != '\0');
    }
    connected_device = nullptr;
    if (succeeded) {
        const std::string output = out.str();
        fuzz_failure_context = output;
        for (const ScriptedDevice::Md5Request& request : device.md5_requests()) {
            fuzz_failure_context += "MD5 asked for 0x" +
                                    QByteArray::number(request.address, 16).toStdString() + ", " +
                                    std::to_string(request.length) + " bytes\n";
        }
        // Neither the ESP8266 ROM nor Secure Download Mode computes MD5s.
        const bool verification_expected =
            !profile.esp8266_rom && output.find("in Secure Download Mode") == std::string::npos;
        check_successful_write(images, device, output, verification_expected);
    }
    return 0;
}
