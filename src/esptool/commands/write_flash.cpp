#include <algorithm>

#include "esptool/base/text_format.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/flash_end.h"
#include "esptool/commands/flash_erase.h"
#include "esptool/commands/hints.h"
#include "esptool/commands/image_file.h"
#include "esptool/commands/image_header.h"
#include "esptool/commands/read_back.h"
#include "esptool/commands/reconnect.h"
#include "esptool/commands/stub_check.h"
#include "esptool/commands/verify_region.h"
#include "esptool/commands/with_chip.h"
#include "esptool/commands/write_plan.h"
#include "esptool/commands/write_runs.h"
#include "esptool/loader/flash_size.h"
#include "esptool/loader/session.h"

namespace esptool {

namespace {

constexpr std::uint32_t sector_size = 0x1000;
constexpr std::uint32_t bootloader_guard_end = 0x8000;

struct LoadedImage {
    std::uint32_t address;
    std::string path;
    std::unique_ptr<ImageSource> data;

    std::uint64_t size() const { return data->size(); }
};

// Opens every file before touching the chip, so a typo fails at once.
std::vector<LoadedImage> load_images(const WriteFlashOptions& write) {
    if (write.images.empty()) {
        throw FatalError("write_flash needs at least one <address> <filename> pair.",
                         ErrorCategory::bad_input);
    }
    std::vector<LoadedImage> images;
    for (const FlashImage& image : write.images) {
        images.push_back({image.address, image.path, open_image_file(image.path, image.address)});
    }
    // Files that share a 4 KiB sector never get here: the argument grammar
    // refuses them, as esptool's does.
    std::stable_sort(images.begin(), images.end(), [](const LoadedImage& a, const LoadedImage& b) {
        return a.address < b.address;
    });
    return images;
}

// "Configuring flash size...": tells the ROM the size and returns the
// limit files must fit in, and the size name for header patching.
std::pair<std::optional<std::uint32_t>, std::string> configure_flash_size(
    Session& session, const WriteFlashOptions& write, std::ostream& out) {
    out << "Configuring flash size..." << std::endl;
    const auto detected = session.detected_flash_size();
    const FlashSizeChoice& choice = write.flash.size;
    std::optional<std::uint32_t> size;
    std::string size_name = choice.text();
    switch (choice.kind) {
        case FlashSizeChoice::Kind::keep:
            if (detected) {
                size = detected->first;
            }
            break;
        case FlashSizeChoice::Kind::detect:
            if (detected) {
                out << "Auto-detected Flash size: " << detected->second << std::endl;
                size = detected->first;
                size_name = detected->second;
            } else {
                const std::uint32_t id = session.flash_jedec_id();
                out << format(
                           "WARNING: Could not auto-detect Flash size (FlashID=0x%x, "
                           "SizeID=0x%x), defaulting to 4MB",
                           id, (id >> 16) & 0xFF)
                    << std::endl;
                size = *flash_size_bytes("4MB");
                size_name = "4MB";
            }
            break;
        case FlashSizeChoice::Kind::named:
            size = flash_size_bytes(choice.name);
            if (!size) {
                throw FatalError("Flash size '" + choice.name + "' is not a size esptool knows.",
                                 ErrorCategory::bad_input);
            }
            break;
    }
    // The ESP8266 ROM takes no flash parameters.
    if (size && !session.chip().attach_with_flash_begin) {
        session.set_flash_size(*size);
    }
    // esptool says it only on the ROM loader.
    if (choice.kind == FlashSizeChoice::Kind::keep && session.stub() == nullptr) {
        out << "WARNING: In case of failure, please set a specific --flash_size." << std::endl;
    }
    // Our stubs address flash with 3 bytes; the S3's larger flash never
    // reaches them (the ROM loader keeps it).
    constexpr std::uint32_t stub_addressable = 16 << 20;
    if (size && *size > stub_addressable && session.stub() != nullptr) {
        out << "WARNING: Flasher stub doesn't fully support flash size larger than 16MB, in case "
               "of failure use --no-stub."
            << std::endl;
    }
    std::optional<std::uint32_t> limit = size;
    if (size && detected && *size > detected->first) {
        out << "WARNING: Set --flash_size " << choice.text()
            << " is larger than the available flash size of " << detected->second << "."
            << std::endl;
        limit = detected->first;
    }
    return {limit, size_name};
}

std::string revision_text(unsigned revision) {
    return format("v%u.%u", revision / 100, revision % 100);
}

// The checks --force skips: secure boot's protected bootloader, images
// made for another chip or revision, plaintext onto encrypted flash.
void check_images_for_chip(Session& session, const std::vector<LoadedImage>& images,
                           const SecurityState& security) {
    const ChipInfo& chip = session.chip();
    if (!chip.chip_id) {
        return;  // its images name no chip and no revision
    }
    for (const LoadedImage& image : images) {
        if (security.secure_download_mode) {
            break;  // neither the revision nor secure boot can be read
        }
        if (security.secure_boot && image.address < bootloader_guard_end) {
            throw FatalError(
                "Secure Boot detected, writing to flash regions < 0x8000 is disabled to protect "
                "the bootloader. Use --force to override, please use with caution, otherwise it "
                "may brick your device!",
                ErrorCategory::bad_input);
        }
        const ImageCheck check = inspect_image(chip, *image.data);
        if (!check.parses) {
            continue;
        }
        if (check.chip_id != *chip.chip_id) {
            throw FatalError(
                image.path + " is not an " + chip.name + " image. Use --force to flash anyway.",
                ErrorCategory::bad_input);
        }
        const unsigned revision = static_cast<unsigned>(session.description().revision);
        const bool too_old = check.min_revision > revision;
        const bool too_new = check.max_revision != 0 && check.max_revision != 0xFFFF &&
                             revision > check.max_revision;
        if (too_old || too_new) {
            const std::string maximum = check.max_revision == 0xFFFF
                                            ? "max rev not set"
                                            : revision_text(check.max_revision);
            throw FatalError(image.path + " requires chip revision in range [" +
                                 revision_text(check.min_revision) + " - " + maximum +
                                 "] (this chip is revision " + revision_text(revision) +
                                 "). Use --force to flash anyway.",
                             ErrorCategory::bad_input);
        }
    }
    if (security.flash_encryption && security.secure_download_mode) {
        throw FatalError(
            "WARNING: Detected flash encryption and secure download mode enabled. Flashing "
            "plaintext binary may brick your device! Use --force to override the warning.",
            ErrorCategory::bad_input);
    }
    if (security.flash_encryption && security.manual_encrypt_disabled) {
        throw FatalError(
            "WARNING: Detected flash encryption enabled and download manual encrypt disabled. "
            "Flashing plaintext binary may brick your device! Use --force to override the "
            "warning.",
            ErrorCategory::bad_input);
    }
}

// Whether the loader in use can take an MD5 of the flash: our stub always
// can, a ROM where the chip's can and Secure Download Mode allows it.
bool loader_computes_md5(Session& session) {
    return session.stub() != nullptr ||
           (session.chip().rom_computes_md5 && !session.secure_download_mode());
}

// What of `region` to write: only what differs from the flash, where the
// loader can tell.
WritePlan plan_region(Session& session, const FlashRegion& region, bool skip_unchanged) {
    if (!skip_unchanged || !loader_computes_md5(session)) {
        return WritePlan::everything(region);
    }
    return plan_changed_sectors(session.loader(), region);
}

void report_plan(const WritePlan& plan, const FlashRegion& region, const std::string& path,
                 std::ostream& out) {
    if (!plan.checked) {
        return;
    }
    if (plan.runs.empty()) {
        out << format("Flash at 0x%08x already holds all %u bytes of %s: nothing to write.",
                      region.start(), region.length(), path.c_str())
            << std::endl;
        return;
    }
    const std::uint64_t unchanged = region.length() - plan.bytes();
    if (unchanged > 0) {
        out << format(
                   "Flash at 0x%08x already holds %llu of its %u bytes: writing the other "
                   "%llu.",
                   region.start(), static_cast<unsigned long long>(unchanged), region.length(),
                   static_cast<unsigned long long>(plan.bytes()))
            << std::endl;
    }
}

// What the write will erase, once the comparison has decided: esptool's
// line when it is the whole region, the sectors when only some differ,
// nothing when none does.
void report_erase(const WritePlan& plan, const FlashRegion& region, std::ostream& out) {
    if (plan.runs.empty()) {
        return;
    }
    const std::uint32_t lead = region.file_address() - region.start();
    if (lead != 0 && plan.runs.front().offset == 0) {
        out << format(
                   "WARNING: Flash address 0x%08x is not aligned to a 0x%x byte flash sector. "
                   "0x%x bytes before this address will be erased.",
                   region.file_address(), sector_size, lead)
            << std::endl;
    }
    // Runs start on sectors; the last may end inside one, which goes whole.
    const auto first_byte = [&](const WriteRun& run) { return region.start() + run.offset; };
    const auto last_byte = [&](const WriteRun& run) {
        const std::uint64_t end = std::uint64_t{region.start()} + run.offset + run.length;
        return static_cast<std::uint32_t>((end + sector_size - 1) / sector_size * sector_size - 1);
    };
    const WriteRun& first = plan.runs.front();
    const WriteRun& last = plan.runs.back();
    if (plan.runs.size() == 1 && first.offset == 0 && first.length == region.length()) {
        out << format("Flash will be erased from 0x%08x to 0x%08x...", first_byte(first),
                      last_byte(first))
            << std::endl;
        return;
    }
    std::uint64_t sectors = 0;
    for (const WriteRun& run : plan.runs) {
        sectors += (std::uint64_t{last_byte(run)} + 1 - first_byte(run)) / sector_size;
    }
    constexpr std::size_t ranges_named = 3;
    if (plan.runs.size() > ranges_named) {
        out << format(
                   "Flash will be erased in %llu sectors between 0x%08x and 0x%08x, where it "
                   "differs from the file...",
                   static_cast<unsigned long long>(sectors), first_byte(first), last_byte(last))
            << std::endl;
        return;
    }
    std::string ranges;
    for (const WriteRun& run : plan.runs) {
        ranges += format("%s0x%08x to 0x%08x", ranges.empty() ? "" : " and from ", first_byte(run),
                         last_byte(run));
    }
    out << "Flash will be erased from " << ranges
        << format(" (%llu sector%s)...", static_cast<unsigned long long>(sectors),
                  sectors == 1 ? "" : "s")
        << std::endl;
}

// The header fields to patch, with a detected size filled in.
FlashSettings settings_for(const WriteFlashOptions& write, const std::string& size_name) {
    FlashSettings settings = write.flash;
    if (settings.size.kind != FlashSizeChoice::Kind::keep) {
        settings.size = FlashSizeChoice::parse(size_name);
    }
    return settings;
}

// Files that do not fit the flash are refused before anything is erased.
void check_images_fit(const std::vector<LoadedImage>& images, std::optional<std::uint32_t> limit) {
    for (const LoadedImage& image : images) {
        if (limit && image.address + image.size() > *limit) {
            throw FatalError(
                format("File %s (length %llu) at offset %u will not fit in %u bytes "
                       "of flash. Change the --flash_size argument, or flashing "
                       "address.",
                       image.path.c_str(), static_cast<unsigned long long>(image.size()),
                       image.address, *limit),
                ErrorCategory::bad_input);
        }
    }
}

// How a written region is checked, decided once the write is done (a board
// that came back may be on its ROM loader now).
enum class WriteCheck {
    md5_now,              // the loader in use compares its MD5 at once
    through_rom,          // our stub wrote it: the ROM loader checks afterwards
    rom_has_no_md5,       // nothing can check it: say so
    secure_download_mode  // likewise, for Secure Download Mode
};

WriteCheck write_check(Session& session) {
    const ChipInfo& chip = session.chip();
    if (session.stub() != nullptr && !session.stub_trusted() && chip.rom_computes_md5) {
        return WriteCheck::through_rom;
    }
    if (!loader_computes_md5(session)) {
        return chip.rom_computes_md5 ? WriteCheck::secure_download_mode
                                     : WriteCheck::rom_has_no_md5;
    }
    return WriteCheck::md5_now;
}

// What the write leaves to check after the last file.
struct PendingChecks {
    std::vector<FlashRegion> through_rom;
    std::vector<WrittenFile> read_back;  // --verify: read back, compared on the host
};

// The region of one file, its header patched as the options ask.
FlashRegion region_for(Session& session, const LoadedImage& image, const WriteFlashOptions& write,
                       const std::string& size_name, const SecurityState& security,
                       std::ostream& out) {
    FlashRegion region(image.address, *image.data);
    if (security.secure_boot || security.secure_download_mode) {
        out << "WARNING: Security features enabled, so not changing any flash settings."
            << std::endl;
        return region;
    }
    HeaderPatch patch = plan_header_patch(session.chip(), image.address,
                                          settings_for(write, size_name), *image.data);
    for (const std::string& line : patch.lines) {
        out << line << std::endl;
    }
    region.apply(std::move(patch.replacements));
    return region;
}

// A ROM that cannot inflate gets the data plain; asked again for each
// file, since a board that came back may be on its ROM loader now.
bool compress_for(Session& session, const WriteFlashOptions& write) {
    return write.compress && (session.chip().rom_inflates || session.stub() != nullptr);
}

// Writes one file's region: only what differs, through the plan where the
// stub runs; checks it or leaves its check for later.
void write_image(Session& session, const FlashRegion& region, const LoadedImage& image,
                 const WriteFlashOptions& write, PendingChecks& checks, ProgressListener& progress,
                 std::ostream& out) {
    const WritePlan plan = plan_region(session, region, !write.no_skip);
    report_plan(plan, region, image.path, out);
    if (!write.erase_all) {
        report_erase(plan, region, out);
    }
    if (plan.runs.empty()) {
        // Every piece's MD5 on the chip matched the file's: that is the check.
        progress.nothing_to_write(region.start());
        out << "Hash of data verified." << std::endl;
        return;
    }
    // A USB board that drops off mid-write gets the file again.
    write_reconnecting(session, out, [&] {
        // Planning needs the stub's idle-time erases and its answers to
        // BEGIN after the block before.
        if (!write.no_plan && session.stub() != nullptr) {
            write_planned(session, region, plan, compress_for(session, write), progress, out);
        } else {
            write_runs(session, region, plan, compress_for(session, write), progress, out);
        }
    });
    if (write.verify) {
        checks.read_back.push_back({region, image.path});
    }
    // Some ROMs, and Secure Download Mode, offer no MD5: say so, rather
    // than let "Leaving..." pass for a checked write.
    switch (write_check(session)) {
        case WriteCheck::through_rom:
            checks.through_rom.push_back(region);
            break;
        case WriteCheck::rom_has_no_md5:
            out << format(
                       "WARNING: Data written at 0x%08x not verified: the %s ROM cannot "
                       "compute an MD5 of the flash.",
                       region.start(), session.chip().name)
                << std::endl;
            break;
        case WriteCheck::secure_download_mode:
            out << format(
                       "WARNING: Data written at 0x%08x not verified: Secure Download Mode "
                       "does not allow an MD5 of the flash.",
                       region.start())
                << std::endl;
            break;
        case WriteCheck::md5_now:
            verify_region(session, region, region.md5_hex(0, region.length()), progress, out);
            break;
    }
}

void write_images(Session& session, std::vector<LoadedImage>& images,
                  const WriteFlashOptions& write, ProgressListener& progress, std::ostream& out) {
    const auto [limit, size_name] = configure_flash_size(session, write, out);
    check_images_fit(images, limit);
    const SecurityState security = session.security_state();
    if (!write.force) {
        check_images_for_chip(session, images, security);
    }

    if (write.erase_all) {
        erase_whole_flash(session, write.force, progress, out);
    }
    PendingChecks checks;
    for (const LoadedImage& image : images) {
        if (image.size() == 0) {
            out << "WARNING: File " << image.path << " is empty" << std::endl;
            continue;
        }
        // Regions refer to their file: the images outlive them.
        const FlashRegion region = region_for(session, image, write, size_name, security, out);
        write_image(session, region, image, write, checks, progress, out);
    }
    if (!checks.read_back.empty()) {
        read_back_and_compare(session, checks.read_back, progress, out);
    }
    if (!checks.through_rom.empty()) {
        check_through_rom(session, checks.through_rom, compress_for(session, write), progress, out);
    }
    out << "\nLeaving..." << std::endl;
}

void verify_images(Session& session, std::vector<LoadedImage>& images,
                   const WriteFlashOptions& verify, ProgressListener& progress, std::ostream& out) {
    const std::string size_name = configure_flash_size(session, verify, out).second;
    if (!loader_computes_md5(session)) {
        throw FatalError(std::string("verify_flash needs an MD5 of the flash, which the ") +
                             session.chip().name + " ROM cannot compute here.",
                         ErrorCategory::unsupported);
    }
    const FlashSettings settings = settings_for(verify, size_name);
    for (const LoadedImage& image : images) {
        refuse_region_past_flash_end(session, image.address, image.size(), "verified");
    }
    bool differences = false;
    for (const LoadedImage& image : images) {
        FlashRegion region(image.address, *image.data);
        region.apply(
            plan_header_patch(session.chip(), image.address, settings, *image.data).replacements);
        // Only the file itself, from its own address: no sector padding.
        const std::uint32_t lead = image.address - region.start();
        const std::uint32_t length = region.length() - lead;
        out << format("Verifying 0x%x (%u) bytes @ 0x%08x in flash against %s...", length, length,
                      image.address, image.path.c_str())
            << std::endl;
        progress.started(ProgressStage::verifying, image.address, length);
        const QByteArray actual = session.loader().spi_flash_md5(image.address, length);
        progress.finished();
        if (actual == region.md5_hex(lead, length)) {
            out << "-- verify OK (digest matched)" << std::endl;
        } else {
            out << "-- verify FAILED (digest mismatch)" << std::endl;
            differences = true;
        }
    }
    if (differences) {
        throw FatalError("Verify failed.");
    }
}

}  // namespace

void write_flash(const ConnectOptions& options, const WriteFlashOptions& write,
                 ProgressListener& progress, std::ostream& out) {
    run_with_hints([&] {
        std::vector<LoadedImage> images = load_images(write);
        with_chip(options, out,
                  [&](Session& session) { write_images(session, images, write, progress, out); });
    });
}

void verify_flash(const ConnectOptions& options, const WriteFlashOptions& verify,
                  ProgressListener& progress, std::ostream& out) {
    run_with_hints([&] {
        std::vector<LoadedImage> images = load_images(verify);
        with_chip(options, out,
                  [&](Session& session) { verify_images(session, images, verify, progress, out); });
    });
}

}  // namespace esptool
