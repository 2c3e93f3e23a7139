// Image files at the bootloader offset: the header inspection and the
// rewrite of flash mode, frequency and size. Only the bytes esptool may
// change may change: the two header bytes of mode and size/frequency, and
// the appended SHA-256, which must then be the digest of the image before it.

#include <QByteArray>
#include <QCryptographicHash>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "esptool/base/errors.h"
#include "esptool/commands/flash_settings.h"
#include "esptool/commands/image_header.h"
#include "esptool/loader/chips.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

// "keep", every value esptool offers, and a few it does not.
const std::vector<std::string> modes = {"keep", "qio", "qout", "dio", "dout", "fast", ""};
const std::vector<std::string> frequencies = {"keep", "80m", "60m", "48m", "40m", "30m", "26m",
                                              "24m",  "20m", "16m", "15m", "12m", "90m", "0m"};
const std::vector<std::string> sizes = {"keep",   "detect", "256KB",  "512KB", "1MB",  "2MB",
                                        "2MB-c1", "4MB",    "4MB-c1", "8MB",   "16MB", "32MB",
                                        "64MB",   "128MB",  "3MB",    "0MB",   "MB"};

const std::string& choose(FuzzInput& input, const std::vector<std::string>& choices) {
    return choices[input.pick(choices.size())];
}

// The settings as the command line gives them; a mode outside the list is
// the one thing the parser never lets through.
esptool::FlashSettings settings(FuzzInput& input) {
    esptool::FlashSettings chosen;
    chosen.mode =
        esptool::flash_mode_named(choose(input, modes)).value_or(esptool::FlashMode::keep);
    if (const std::string& frequency = choose(input, frequencies); frequency != "keep") {
        chosen.frequency = frequency;
    }
    chosen.size = esptool::FlashSizeChoice::parse(choose(input, sizes));
    return chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::vector<esptool::ChipInfo>& chips = esptool::chip_table();
    const esptool::ChipInfo& chip = chips[input.pick(chips.size())];
    const std::uint32_t address = input.flag() ? chip.bootloader_offset : input.u32();
    const esptool::FlashSettings chosen = settings(input);
    const QByteArray original = input.rest();

    const esptool::ImageCheck check = esptool::inspect_image(chip, original);
    if (check.parses) {
        FUZZ_CHECK(check.starts_with_magic);
        FUZZ_CHECK(check.image_length > 0 && check.image_length <= original.size());
        FUZZ_CHECK(check.image_length % 16 == 0);
    }

    QByteArray image = original;
    std::vector<std::string> lines;
    try {
        lines = esptool::patch_image_header(chip, address, chosen, image);
    } catch (const esptool::FatalError&) {
        // A choice this chip does not support: refused before any change.
        FUZZ_CHECK(image == original);
        return 0;
    }
    FUZZ_CHECK(image.size() == original.size());
    if (image == original) {
        return 0;
    }
    FUZZ_CHECK(address == chip.bootloader_offset);
    FUZZ_CHECK(check.parses);
    FUZZ_CHECK(!lines.empty());

    const bool digest_rewritten = check.hash_appended && check.image_length + 32 <= image.size();
    for (qsizetype i = 0; i < image.size(); ++i) {
        const bool header_byte = i == 2 || i == 3;
        const bool digest_byte =
            digest_rewritten && i >= check.image_length && i < check.image_length + 32;
        FUZZ_CHECK(header_byte || digest_byte || image.at(i) == original.at(i));
    }
    if (digest_rewritten) {
        const QByteArray digest =
            QCryptographicHash::hash(image.left(check.image_length), QCryptographicHash::Sha256);
        FUZZ_CHECK(image.mid(check.image_length, 32) == digest);
    }
    // The rewritten header still reads as the same image.
    const esptool::ImageCheck after = esptool::inspect_image(chip, image);
    FUZZ_CHECK(after.parses && after.image_length == check.image_length);
    FUZZ_CHECK(after.chip_id == check.chip_id);
    return 0;
}
