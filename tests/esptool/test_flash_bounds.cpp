// Regions that run past the end of the flash: the part wraps their
// addresses to its start, so erasing, reading or comparing them would touch
// the bootloader's sectors instead. Refused before anything is done; regions
// that end exactly at the end keep working.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <string>

#include "chip_run.h"

namespace {

// Which command a table row runs against its region.
enum class Action { erase_region, read_flash, verify_flash };

struct Case {
    Action action = Action::erase_region;
    bool no_stub = false;
    std::uint32_t address = 0;
    std::optional<std::uint32_t> size;  // none: ALL
    // Whether the command must fail before touching anything, leaving the flash unchanged and
    // writing no copy file.
    bool refused = false;
};

// 4 << 20 = 0x400000 bytes, the 4MB flash the refusal message names.
constexpr std::uint32_t flash_size = 4 << 20;

}  // namespace

// Lets Case serve as a QTest data column.
Q_DECLARE_METATYPE(Case)

class FlashBounds : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir directory_;

  private slots:
    void regions_stay_inside_the_flash_data() {
        QTest::addColumn<Case>("test");
        QTest::addColumn<QString>("message");
        // 0x3ff000 + 0x2000 - 1 = 0x400fff, which is 4 KiB beyond the last byte 0x3fffff. Each row
        // appends the verb of its own command.
        const QString past =
            "The region 0x003ff000 to 0x00400fff (8192 bytes) ends past the end of the 4MB flash "
            "(0x400000 bytes); nothing was ";
        QTest::newRow("erase_region 4 KiB past the end")
            << Case{Action::erase_region, false, 0x3FF000, 0x2000, true} << past + "erased.";
        // With no_stub set, the ROM loader's path must refuse in just the same way.
        QTest::newRow("erase_region past the end, through the ROM")
            << Case{Action::erase_region, true, 0x3FF000, 0x2000, true} << past + "erased.";
        // 0x3fe000 + 0x2000 = 0x400000 exactly, so the region ends on the last byte and is
        // allowed.
        QTest::newRow("erase_region to the last byte")
            << Case{Action::erase_region, false, 0x3FE000, 0x2000, false} << "";
        // ALL from 0x3ff000 covers only the last 0x1000 bytes.
        QTest::newRow("erase_region ALL from the last sector")
            << Case{Action::erase_region, false, 0x3FF000, std::nullopt, false} << "";
        QTest::newRow("read_flash past the end")
            << Case{Action::read_flash, false, 0x3FF000, 0x2000, true} << past + "read.";
        QTest::newRow("read_flash of the last sector")
            << Case{Action::read_flash, false, 0x3FF000, 0x1000, false} << "";
        QTest::newRow("verify_flash past the end")
            << Case{Action::verify_flash, false, 0x3FF000, 0x2000, true} << past + "verified.";
        QTest::newRow("verify_flash of the last sectors")
            << Case{Action::verify_flash, false, 0x3FE000, 0x2000, false} << "";
    }

    void regions_stay_inside_the_flash() {
        QFETCH(Case, test);
        QFETCH(QString, message);
        // Random contents, so any erase or write anywhere shows up in the full comparison.
        const QByteArray contents = random_bytes(flash_size, 21);
        vchip::Options board;
        board.chip = "esp32c3";
        board.flash_file = write_test_file(directory_, "flash.bin", contents);
        auto chip = started_chip(board);
        esptool::ConnectOptions options = connect_to(*chip);
        options.no_stub = test.no_stub;
        const std::string copy = directory_.filePath("copy.bin").toStdString();
        // Removed first, so on refused rows an existing copy file could only mean this run wrote
        // one.
        QFile::remove(QString::fromStdString(copy));
        // What verify_flash is given: the flash's bytes from the address on, and
        // past the end what the wrapped addresses read, so that only the bounds
        // can refuse it.
        const std::string expected =
            write_test_file(directory_, "expected.bin",
                            (contents + contents).mid(test.address, test.size.value_or(0)));

        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            switch (test.action) {
                case Action::erase_region:
                    esptool::erase_region(options, {test.address, test.size, false}, progress, out);
                    break;
                case Action::read_flash:
                    esptool::read_flash(options, {test.address, test.size, copy}, progress, out);
                    break;
                case Action::verify_flash: {
                    esptool::WriteFlashOptions verify;
                    verify.images = {{test.address, expected}};
                    esptool::verify_flash(options, verify, progress, out);
                    break;
                }
            }
        });

        if (test.refused) {
            QVERIFY2(QString::fromStdString(outcome.error).startsWith(message),
                     (outcome.error + "\n" + outcome.output).c_str());
            QVERIFY(flash_slice(*chip, 0, flash_size) == contents);
            QVERIFY(!QFile::exists(QString::fromStdString(copy)));
            return;
        }
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        // With ALL from 0x3ff000 this gives 0x400000 - 0x3ff000 = 0x1000.
        const std::uint32_t size = test.size.value_or(flash_size - test.address);
        QByteArray after = contents;
        if (test.action == Action::erase_region) {
            after.replace(test.address, size, QByteArray(size, '\xFF'));
        }
        // Read and verify rows must leave the flash exactly as it was.
        QVERIFY(flash_slice(*chip, 0, flash_size) == after);
        if (test.action == Action::read_flash) {
            QFile file(QString::fromStdString(copy));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == contents.mid(test.address, size));
        }
    }
};

QTEST_GUILESS_MAIN(FlashBounds)
#include "test_flash_bounds.moc"
