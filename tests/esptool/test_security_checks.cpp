// The checks before writing and erasing that a chip's security features
// and an image's header call for, each against a simulated chip whose
// eFuses have them on: refused without --force, done with it.

#include <QTemporaryDir>
#include <QTest>

#include <string>

#include "chip_run.h"
#include "firmware_image.h"

namespace {

// The operation a case performs. write_erasing_all is write_flash with its erase-all option set,
// so under secure boot it meets the erase refusal rather than the bootloader one, as its row
// expects.
enum class Action { write, write_erasing_all, erase_flash, erase_region };

// One data row: the simulated chip and the security features its eFuses report, the operation and
// whether it goes through the ROM (no_stub) or the flasher, the target address, the image bytes,
// and the tail of the expected refusal. Erase rows leave image empty, and erase_flash ignores
// address.
struct Case {
    std::string chip;
    vchip::SecurityState security;
    Action action = Action::write;
    bool no_stub = false;
    std::uint32_t address = 0x10000;
    QByteArray image;
    std::string refusal;  // how the message ends without --force; empty: no refusal
};

// 4 MiB, that is 4194304 bytes: the size of every simulated board's flash file and of the slice
// compared after each run; the size check's message quotes this number.
constexpr std::size_t flash_size = 4 << 20;

// Only secure boot is set here; the other fields keep SecurityState's defaults.
vchip::SecurityState secure_boot() {
    vchip::SecurityState state;
    state.secure_boot = true;
    return state;
}

vchip::SecurityState flash_encryption() {
    vchip::SecurityState state;
    state.flash_encryption = true;
    return state;
}

// Secure download mode, with flash encryption and secure boot chosen per row; with secure boot a
// bootloader write is let through, and with encryption the second plaintext refusal is expected.
vchip::SecurityState secure_download_mode(bool encryption, bool boot) {
    vchip::SecurityState state;
    state.secure_download_mode = true;
    state.flash_encryption = encryption;
    state.secure_boot = boot;
    return state;
}

// The refusal texts are matched with endsWith against the error, so each must be the exact tail of
// the message; erase_refusal serves erase_flash, erase_region and write_flash with erase-all
// alike.
const std::string bootloader_refusal =
    "Secure Boot detected, writing to flash regions < 0x8000 is disabled to protect the "
    "bootloader. Use --force to override, please use with caution, otherwise it may brick your "
    "device!";
const std::string erase_refusal =
    "Active security features detected, erasing flash is disabled as a safety measure. Use "
    "--force to override, please use with caution, otherwise it may brick your device!";
// Two plaintext refusals: the second is the one expected when secure download mode is on together
// with flash encryption.
const std::string plaintext_refusal =
    "WARNING: Detected flash encryption enabled and download manual encrypt disabled. Flashing "
    "plaintext binary may brick your device! Use --force to override the warning.";
const std::string plaintext_refusal_in_secure_download_mode =
    "WARNING: Detected flash encryption and secure download mode enabled. Flashing plaintext "
    "binary may brick your device! Use --force to override the warning.";

}  // namespace

// Registers Case with Qt's metatype system so it can be a QTest data column and be fetched with
// QFETCH.
Q_DECLARE_METATYPE(Case)

class SecurityChecks : public QObject {
    Q_OBJECT

  private:
    // Holds every board's flash file and image.bin for the life of the test object; image.bin is
    // rewritten by each perform call, so a refused run and the forced run that follows use the
    // same bytes.
    QTemporaryDir directory_;

    // A board whose flash holds something, so that an erase shows.
    std::unique_ptr<vchip::VirtualChip> board(const Case& test, const QString& name) {
        // The chip key and security state come from the case; the flash file is named after name,
        // so the "flash" and "size" boards each get their own file of flash_size random bytes.
        vchip::Options options;
        options.chip = test.chip;
        options.security = test.security;
        options.flash_file =
            write_test_file(directory_, name + ".flash", random_bytes(flash_size, 77));
        return started_chip(options);
    }

    // Connects to the running simulated chip, writes the case's image to image.bin and runs the
    // action inside run(), which returns the captured error and output. force reaches whichever
    // options struct the action uses; no_stub chooses the ROM path.
    Outcome perform(const Case& test, vchip::VirtualChip& chip, bool force) {
        esptool::ConnectOptions options = connect_to(chip);
        options.no_stub = test.no_stub;
        // Written for erase actions too, where the image is empty and the path is not passed on.
        const std::string path = write_test_file(directory_, "image.bin", test.image);
        return run([&](esptool::ProgressListener& progress, std::ostream& out) {
            switch (test.action) {
                case Action::write:
                case Action::write_erasing_all: {
                    esptool::WriteFlashOptions write;
                    write.images = {{test.address, path}};
                    write.erase_all = test.action == Action::write_erasing_all;
                    write.force = force;
                    esptool::write_flash(options, write, progress, out);
                    break;
                }
                case Action::erase_flash:
                    // The erase options are brace-initialised from force alone.
                    esptool::erase_flash(options, {force}, progress, out);
                    break;
                case Action::erase_region: {
                    esptool::EraseRegionOptions erase;
                    erase.address = test.address;
                    // Two 4 KiB sectors; expected_flash assumes the same 0x2000, so the two must
                    // change together.
                    erase.size = 0x2000;
                    erase.force = force;
                    esptool::erase_region(options, erase, progress, out);
                    break;
                }
            }
        });
    }

    // What the flash holds after the action was done.
    static QByteArray expected_flash(const Case& test, QByteArray flash) {
        // Applies the action's effect to a copy of the flash as it was before; 0x1000 is the erase
        // unit assumed for a plain write.
        constexpr qsizetype sector = 0x1000;
        switch (test.action) {
            case Action::write: {
                // The sectors it touches are erased whole.
                const qsizetype erased = (test.image.size() + sector - 1) / sector * sector;
                flash.replace(test.address, erased, QByteArray(erased, '\xFF'));
                flash.replace(test.address, test.image.size(), test.image);
                break;
            }
            case Action::write_erasing_all:
                // Erase-all blanks the whole flash first, then the image is laid at its address.
                flash.fill('\xFF');
                flash.replace(test.address, test.image.size(), test.image);
                break;
            case Action::erase_flash:
                flash.fill('\xFF');
                break;
            case Action::erase_region:
                flash.replace(test.address, 0x2000, QByteArray(0x2000, '\xFF'));
                break;
        }
        return flash;
    }

  private slots:
    // Write rows all carry the same 0x3000 bytes of data; rows with an empty refusal are expected
    // to succeed on their first, unforced run.
    void refused_without_force_and_done_with_it_data() {
        QTest::addColumn<Case>("test");
        const QByteArray data = random_bytes(0x3000, 5);
        // Both bootloader rows aim below 0x8000: address 0x0 through the flasher and 0x1000
        // through the ROM.
        QTest::newRow("secure boot: the bootloader's sectors, through our flasher")
            << Case{"esp32c3", secure_boot(), Action::write, false, 0x0, data, bootloader_refusal};
        QTest::newRow("secure boot: the bootloader's sectors, through the ROM") << Case{
            "esp32c3", secure_boot(), Action::write, true, 0x1000, data, bootloader_refusal};
        // Its revision 3 keeps the secure boot bit one place further up.
        QTest::newRow("secure boot on the ESP32")
            << Case{"esp32", secure_boot(), Action::write, true, 0x1000, data, bootloader_refusal};
        // 0x10000 lies above the protected 0x8000, so secure boot lets this write through without
        // --force.
        QTest::newRow("secure boot: an app above the bootloader is written")
            << Case{"esp32c3", secure_boot(), Action::write, false, 0x10000, data, ""};
        QTest::newRow("flash encryption: a plaintext write") << Case{
            "esp32c6", flash_encryption(), Action::write, false, 0x10000, data, plaintext_refusal};
        QTest::newRow("flash encryption: a plaintext write through the ROM") << Case{
            "esp32s3", flash_encryption(), Action::write, true, 0x10000, data, plaintext_refusal};
        QTest::newRow("secure download mode with flash encryption") << Case{
            "esp32c3", secure_download_mode(true, false),        Action::write, false, 0x10000,
            data,      plaintext_refusal_in_secure_download_mode};
        // Secure boot cannot be read there the way the check reads it.
        QTest::newRow("secure download mode with secure boot: the bootloader is written") << Case{
            "esp32c3", secure_download_mode(false, true), Action::write, false, 0x0, data, ""};
        // No security features here: the refusal comes from the image header being checked against
        // the chip.
        QTest::newRow("an image for another chip")
            << Case{"esp32c3",
                    {},
                    Action::write,
                    false,
                    0x10000,
                    esp32_family_image(0, false),
                    "/image.bin is not an ESP32-C3 image. Use --force to flash anyway."};
        // The expected message names this chip's revision, v0.4, as lower than the image asks for.
        QTest::newRow("an image for a later revision")
            << Case{"esp32c3",
                    {},
                    Action::write,
                    true,
                    0x10000,
                    esp32_family_image(5, false, 100),
                    "(this chip is revision v0.4). Use --force to flash anyway."};
        // erase_flash takes no address; 0 and an empty image only fill the row.
        QTest::newRow("erase_flash under secure boot")
            << Case{"esp32c3", secure_boot(), Action::erase_flash, false, 0, {}, erase_refusal};
        QTest::newRow("erase_flash under flash encryption, through the ROM")
            << Case{"esp32c6", flash_encryption(), Action::erase_flash, true, 0, {}, erase_refusal};
        QTest::newRow("erase_region under flash encryption") << Case{
            "esp32h2", flash_encryption(), Action::erase_region, false, 0x20000, {}, erase_refusal};
        QTest::newRow("erase_region under secure boot, through the ROM") << Case{
            "esp32c2", secure_boot(), Action::erase_region, true, 0x20000, {}, erase_refusal};
        QTest::newRow("write_flash --erase-all under secure boot")
            << Case{"esp32c3", secure_boot(), Action::write_erasing_all, false, 0x10000,
                    data,      erase_refusal};
    }

    // Snapshots the flash, then, if a refusal is expected, checks that an unforced run fails with
    // that message tail, shows no write or erase progress and leaves the flash untouched. Then it
    // runs again, forced only when a refusal was expected, and compares the whole flash with
    // expected_flash applied to the snapshot.
    void refused_without_force_and_done_with_it() {
        QFETCH(Case, test);
        const QString name = QTest::currentDataTag();
        auto chip = board(test, "flash");
        const std::vector<std::uint8_t> start = chip->flash_contents();
        // The same snapshot as a QByteArray, for expected_flash to edit.
        const QByteArray before(reinterpret_cast<const char*>(start.data()),
                                static_cast<qsizetype>(start.size()));

        if (!test.refusal.empty()) {
            const Outcome refused = perform(test, *chip, false);
            QVERIFY2(QString::fromStdString(refused.error)
                         .endsWith(QString::fromStdString(test.refusal)),
                     (refused.error + "\n" + refused.output).c_str());
            // No "Writing at" or "Erasing" output means the refusal came before any flash
            // operation began.
            QVERIFY2(
                !contains(refused.output, "Writing at") && !contains(refused.output, "Erasing"),
                refused.output.c_str());
            QVERIFY(chip->flash_contents() == start);
        }

        // Rows without a refusal run once, unforced, which shows the action needs no --force.
        const Outcome done = perform(test, *chip, !test.refusal.empty());
        QVERIFY2(done.error.empty(), (done.error + "\n" + done.output).c_str());
        QVERIFY(flash_slice(*chip, 0, flash_size) == expected_flash(test, before));
    }

    // --force skips the safety checks, never the one that keeps a file on
    // the flash.
    void force_keeps_the_size_check() {
        // 0x3FF000 + 0x1001 = 0x400001, one byte past the 0x400000 of flash_size, so even with
        // --force the write must fail with the size message and the flash must stay as it was. The
        // address is above 0x8000, so the secure boot check plays no part.
        const Case test{
            "esp32c3", secure_boot(), Action::write, false, 0x3FF000, random_bytes(0x1001, 6), ""};
        auto chip = board(test, "size");
        const std::vector<std::uint8_t> before = chip->flash_contents();
        const Outcome outcome = perform(test, *chip, true);
        QVERIFY2(contains(outcome.error, "will not fit in 4194304 bytes of flash"),
                 outcome.error.c_str());
        QVERIFY(chip->flash_contents() == before);
    }
};

// Generates main() for this test class with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(SecurityChecks)
#include "test_security_checks.moc"
