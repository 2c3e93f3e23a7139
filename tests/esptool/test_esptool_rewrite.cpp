// Writing what the flash already holds: unchanged sectors are found by MD5
// and left alone, a cut-off write is finished, and verify_flash and
// erase_region share that machinery.

#include <QTemporaryDir>
#include <QTest>

#include <QFile>

#include "chip_run.h"

namespace {

using Wear = vchip::FlashWear;

// Turns the chip's running erase and program totals into what happened since `before` was taken,
// by subtracting field by field. With 0x41000 erased now and 0x40000 at the snapshot, it reports
// 0x1000. The snapshot must come from the same chip and be taken earlier.
Wear wear_since(const vchip::VirtualChip& chip, const Wear& before) {
    const Wear now = chip.flash_wear();
    return {now.erased_bytes - before.erased_bytes, now.programmed_bytes - before.programmed_bytes};
}

// Half random, half zeros, as a typical application compresses.
QByteArray application_image(qsizetype size, quint32 seed) {
    QByteArray image = random_bytes(size / 2, seed);
    // The zero half takes the odd byte, so the image is always exactly `size` long. A size of 5
    // gives 2 random bytes and 3 zeros.
    image.append(QByteArray(size - size / 2, '\0'));
    return image;
}

}  // namespace

class EsptoolRewrite : public QObject {
    Q_OBJECT

  private:
    // Lives as long as the test object, so every file written through write_file stays on disk
    // across all slots. QTemporaryDir removes it when the object is destroyed.
    QTemporaryDir directory_;

    std::string write_file(const QString& name, const QByteArray& data) {
        return write_test_file(directory_, name, data);
    }

    // Connects to the given chip and runs write_flash inside run. run gathers the printed output
    // and any failure into the Outcome the tests inspect. With rom_only the RAM flasher is not
    // started, and the ROM loader does all the work.
    Outcome write(const vchip::VirtualChip& chip, const esptool::WriteFlashOptions& options,
                  bool rom_only = false) {
        esptool::ConnectOptions connect = connect_to(chip);
        connect.no_stub = rom_only;
        return run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect, options, progress, out);
        });
    }

  private slots:
    // The second write of a table row's image, after a first write of
    // `first`: only what differs is erased and programmed.
    void second_write_erases_only_what_differs_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<bool>("no_skip");
        QTest::addColumn<int>("changed_sector");  // -1: the same image again
        QTest::addColumn<int>("erased");          // bytes erased by the second write
        QTest::addColumn<QString>("line");        // printed by the second write
        QTest::addColumn<QString>("erase_line");  // what it announces erasing, if anything
        // The range of the whole image: it starts at 0x10000 and is 0x40000 bytes long, so its
        // last byte is 0x4ffff.
        const QString whole = "Flash will be erased from 0x00010000 to 0x0004ffff...\n";
        // An unchanged image leaves nothing to erase, so the row expects no erase line at all (an
        // empty erase_line).
        QTest::newRow("identical, deflated")
            << "esp32s3" << true << false << -1 << 0 << "nothing to write"
            << "";
        QTest::newRow("identical, plain")
            << "esp32c3" << false << false << -1 << 0 << "nothing to write"
            << "";
        // Sector 37 of the image sits at 0x10000 + 37 * 0x1000 = 0x35000. The other 63 sectors,
        // 258048 = 0x40000 - 0x1000 bytes, are already in flash.
        QTest::newRow("one sector in the middle")
            << "esp32" << true << false << 37 << 0x1000 << "already holds 258048 of its"
            << "Flash will be erased from 0x00035000 to 0x00035fff (1 sector)...\n";
        // Sector 3 lands at 0x10000 + 0x3000 = 0x13000. The same 258048 bytes are left as they
        // are, here without compression.
        QTest::newRow("one sector, plain")
            << "esp32c6" << false << false << 3 << 0x1000 << "already holds 258048 of its"
            << "Flash will be erased from 0x00013000 to 0x00013fff (1 sector)...\n";
        // no_skip makes the write ignore what the flash holds, so all 0x40000 bytes are erased and
        // written again.
        QTest::newRow("everything with --no-skip")
            << "esp32h2" << true << true << -1 << 0x40000 << "Wrote 262144 bytes" << whole;
        // Without a hash to compare, the ROM path writes the whole image again and cannot check it
        // afterwards.
        QTest::newRow("ESP8266, which has no MD5")
            << "esp8266" << true << false << -1 << 0x40000 << "not verified" << whole;
    }

    void second_write_erases_only_what_differs() {
        QFETCH(QString, key);
        QFETCH(bool, compress);
        QFETCH(bool, no_skip);
        QFETCH(int, changed_sector);
        QFETCH(int, erased);
        QFETCH(QString, line);
        QFETCH(QString, erase_line);
        auto chip = started_chip(key.toStdString());
        const QByteArray first = application_image(0x40000, 11);
        esptool::WriteFlashOptions options;
        options.compress = compress;
        options.images = {{0x10000, write_file("first.bin", first)}};
        // The ESP8266's ROM path; its stub compares as the others do
        // (test_flasher_esp8266).
        const bool rom_only = key == "esp8266";
        // The first write always goes to a blank region, with no_skip still at its default.
        Outcome outcome = write(*chip, options, rom_only);
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        // A blank chip: all of it.
        QVERIFY2(
            contains(outcome.output, "Flash will be erased from 0x00010000 to 0x0004ffff...\n"),
            outcome.output.c_str());

        QByteArray second = first;
        // Inverting every bit of one byte, 100 bytes into the chosen sector, makes that sector's
        // hash differ for certain while every other sector stays equal.
        if (changed_sector >= 0) {
            second[changed_sector * 0x1000 + 100] =
                static_cast<char>(~second[changed_sector * 0x1000 + 100]);
        }
        // Set only now, so the first write never depended on it.
        options.no_skip = no_skip;
        options.images = {{0x10000, write_file("second.bin", second)}};
        // Taken after the first write, so the wear measured below belongs to the second write
        // alone.
        const Wear before = chip->flash_wear();
        outcome = write(*chip, options, rom_only);
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY2(contains(outcome.output, line.toStdString()), outcome.output.c_str());
        // The progress still reaches 100 % when nothing at all is written.
        QVERIFY2(contains(outcome.output, "(100 %)\n"), outcome.output.c_str());
        // The ESP8266 rows run on the ROM path, which prints "not verified" instead of a hash
        // check.
        if (key != "esp8266") {
            QVERIFY2(contains(outcome.output, "Hash of data verified."), outcome.output.c_str());
        }
        // It says what it erases, and only that.
        const QString output = QString::fromStdString(outcome.output);
        // Unchanged rows expect no erase line and the others exactly one, never one per sector.
        QCOMPARE(output.count("Flash will be erased"), erase_line.isEmpty() ? 0 : 1);
        // With an empty erase_line, QString::contains finds the empty string and passes, so in
        // effect this checks only the rows that announce an erase.
        QVERIFY2(output.contains(erase_line), outcome.output.c_str());
        // Data goes out only where something was erased, so an unchanged image must print no
        // "Writing at" progress.
        QCOMPARE(output.contains("Writing at"), erased != 0);
        // The ESP8266's erase routine rounds as it likes; the rest erase exactly.
        if (key == "esp8266") {
            QVERIFY(wear_since(*chip, before).erased_bytes >= std::uint64_t(erased));
        } else {
            QCOMPARE(wear_since(*chip, before).erased_bytes, std::uint64_t(erased));
        }
        // Whatever was skipped, the flash must end holding the second image byte for byte.
        QCOMPARE(flash_slice(*chip, 0x10000, second.size()), second);
    }

    // An unaligned file: the warning about the bytes before it comes only
    // when its first sector is erased; many stretches are summed up.
    void erase_lines_follow_the_comparison() {
        auto chip = started_chip("esp32s3");
        QByteArray image = application_image(0x40000, 31);
        esptool::WriteFlashOptions options;
        // At 0x10100 the 0x40000-byte image runs to 0x500ff. The first write therefore erases from
        // the sector start 0x10000 through the end of sector 0x50000, which is 0x50fff, as checked
        // below.
        options.images = {{0x10100, write_file("unaligned.bin", image)}};
        const QString warning =
            "WARNING: Flash address 0x00010100 is not aligned to a 0x1000 "
            "byte flash sector. 0x100 bytes before this address will be "
            "erased.\n";
        Outcome outcome = write(*chip, options);
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY2(QString::fromStdString(outcome.output)
                     .contains(warning + "Flash will be erased from 0x00010000 to 0x00050fff...\n"),
                 outcome.output.c_str());

        // Four sectors in three 64 KiB pieces, one piece between left as it
        // was (the comparison gives up after three differing pieces in a
        // row); the first sector stays.
        for (const int sector : {5, 10, 37, 53}) {
            // Image offsets 0x5000, 0xa000, 0x25000 and 0x35000 land at 0x15100, 0x1a100, 0x35100
            // and 0x45100. These fall in sectors 0x15000 through 0x45000, the range the summary
            // line names.
            image[sector * 0x1000] = static_cast<char>(~image[sector * 0x1000]);
        }
        options.images = {{0x10100, write_file("four.bin", image)}};
        outcome = write(*chip, options);
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY2(contains(outcome.output,
                          "Flash will be erased in 4 sectors between 0x00015000 and 0x00045fff, "
                          "where it differs from the file...\n"),
                 outcome.output.c_str());
        // The sector at 0x10000, which holds the 0x100 bytes before the file, is unchanged and not
        // erased, so the warning must not appear.
        QVERIFY2(!QString::fromStdString(outcome.output).contains(warning), outcome.output.c_str());

        // Offset 0 sits at 0x10100, in the first sector. This time only that sector is erased, and
        // the warning comes back with it.
        image[0] = static_cast<char>(~image[0]);
        options.images = {{0x10100, write_file("first.bin", image)}};
        outcome = write(*chip, options);
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY2(
            QString::fromStdString(outcome.output)
                .contains(warning +
                          "Flash will be erased from 0x00010000 to 0x00010fff (1 sector)...\n"),
            outcome.output.c_str());
        QCOMPARE(flash_slice(*chip, 0x10100, image.size()), image);
    }

    void several_files_and_a_patched_header() {
        auto chip = started_chip("esp32c3");
        // A bootloader at 0x0 whose header the write patches, and an app.
        QByteArray bootloader(24, '\0');
        bootloader[0] = '\xE9';
        bootloader[1] = 1;
        // Byte 2 is the one the dout mode replaces. After the write it reads 0x03, and together
        // with byte 3's 0x20 the output reports 0x0320.
        bootloader[2] = 0x02;
        bootloader[3] = 0x20;
        bootloader[12] = 5;  // ESP32-C3
        bootloader[17] = bootloader[18] = '\xFF';
        // After the 24 header bytes come 8 + 16 + 15 + 1 more, 64 bytes in all, every one inside
        // the sector at 0x0.
        bootloader.append(QByteArray("\x00\x00\xC8\x3F\x10\x00\x00\x00", 8));
        bootloader.append(QByteArray(16, '\x42'));
        bootloader.append(QByteArray(15, '\0'));
        bootloader.append('\xEF');
        const QByteArray app = application_image(0x20000, 5);
        esptool::WriteFlashOptions options;
        // dout makes the write change the bootloader's byte 2, so the flash differs from the file
        // there.
        options.flash.mode = esptool::FlashMode::dout;
        options.images = {{0x0, write_file("bootloader.bin", bootloader)},
                          {0x10000, write_file("app.bin", app)}};
        Outcome outcome = write(*chip, options);
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());

        const Wear before = chip->flash_wear();
        // The same options a second time. The comparison is made against the header as patched,
        // which is what the flash holds, so nothing is erased.
        outcome = write(*chip, options);
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QCOMPARE(wear_since(*chip, before).erased_bytes, std::uint64_t{0});
        QVERIFY2(contains(outcome.output, "Flash params set to 0x0320"), outcome.output.c_str());
        QByteArray patched = bootloader;
        patched[2] = 0x03;
        QCOMPARE(flash_slice(*chip, 0, patched.size()), patched);
        QCOMPARE(flash_slice(*chip, 0x10000, app.size()), app);

        // The same files kept as they are differ in the header's sector only.
        options.flash.mode = esptool::FlashMode::keep;
        outcome = write(*chip, options);
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        // before was taken ahead of the second write, which erased nothing, so the whole 0x1000
        // belongs to this write. It is the sector at 0x0, now given the unpatched byte 2, while
        // the app at 0x10000 is skipped.
        QCOMPARE(wear_since(*chip, before).erased_bytes, std::uint64_t{0x1000});
        QCOMPARE(flash_slice(*chip, 0, bootloader.size()), bootloader);
    }

    // A write cut off half way (the board unplugged) and started again
    // writes only what was missing.
    void cut_off_write_is_finished() {
        // The flash lives in this file, so the second chip below starts with whatever the cut-off
        // write left.
        const QString flash_file = directory_.filePath("resume-flash.bin");
        const QByteArray image = random_bytes(0x40000, 23);
        esptool::WriteFlashOptions options;
        options.images = {{0x20000, write_file("resume.bin", image)}};
        {
            vchip::Options broken;
            broken.chip = "esp32s3";
            broken.flash_file = flash_file.toStdString();
            // About half of the flasher's blocks: the planned write sends
            // each 16 KiB of random data as two blocks of about 8 KiB.
            broken.fault = vchip::Fault::drop_after_blocks(16);
            // Gone for good: its link goes, and the engine's waiting for it
            // to come back cannot find another chip's pseudo-terminal.
            broken.link = directory_.filePath("ttyCUT").toStdString();
            vchip::VirtualChip chip(broken);
            chip.start();
            const Outcome outcome = write(chip, options);
            // The write must fail. The output is printed if it did not, because the error would
            // then be empty.
            QVERIFY2(!outcome.error.empty(), outcome.output.c_str());
        }
        vchip::Options options_again;
        options_again.chip = "esp32s3";
        options_again.flash_file = flash_file.toStdString();
        vchip::VirtualChip chip(options_again);
        chip.start();
        // The same options, image and address as the cut-off write.
        const Outcome outcome = write(chip, options);
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY2(contains(outcome.output, "Hash of data verified."), outcome.output.c_str());
        QCOMPARE(flash_slice(chip, 0x20000, image.size()), image);
        const Wear wear = chip.flash_wear();
        // Under three quarters of 0x40000 = 262144 bytes, that is under 196608, shows that the
        // sectors finished before the cut were skipped. Above zero shows that the rest was still
        // written.
        QVERIFY2(wear.programmed_bytes < std::uint64_t(image.size()) * 3 / 4,
                 qPrintable(QString::number(wear.programmed_bytes)));
        QVERIFY(wear.programmed_bytes > 0);
    }

    void verify_flash_compares_each_file() {
        auto chip = started_chip("esp32c2");
        // 0x9000 = 36864 bytes, the numbers the verify line prints.
        const QByteArray image = application_image(0x9000, 3);
        esptool::WriteFlashOptions options;
        options.images = {{0x8000, write_file("verify.bin", image)}};
        QVERIFY(write(*chip, options).error.empty());
        Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::verify_flash(connect_to(*chip), options, progress, out);
        });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY2(contains(outcome.output,
                          "Verifying 0x9000 (36864) bytes @ 0x00008000 in flash against "),
                 outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "-- verify OK (digest matched)"), outcome.output.c_str());

        QByteArray other = image;
        // The image's second half, from 0x4800, is zeros, so 0x11 at 0x8000 differs for certain.
        other[0x8000] = 0x11;
        options.images = {{0x8000, write_file("other.bin", other)}};
        outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::verify_flash(connect_to(*chip), options, progress, out);
        });
        // A mismatch ends as the error "Verify failed.", not only as a printed line.
        QCOMPARE(QString::fromStdString(outcome.error), QStringLiteral("Verify failed."));
        QVERIFY2(contains(outcome.output, "-- verify FAILED (digest mismatch)"),
                 outcome.output.c_str());
    }

    void erase_region_erases_just_the_region_data() {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<qint64>("size");  // -1: ALL
        QTest::addColumn<QString>("error");
        // Both 0x11000 and 0x2000 are multiples of 4096, and the region 0x11000..0x12fff lies
        // inside the zeros written at 0x10000.
        QTest::newRow("two sectors") << 0x11000u << qint64(0x2000) << "";
        // Without a size, the region runs from 0x3f0000 to the last byte of flash.
        QTest::newRow("to the end") << 0x3F0000u << qint64(-1) << "";
        QTest::newRow("unaligned offset")
            << 0x11001u << qint64(0x1000) << "Offset to erase from must be a multiple of 4096";
        QTest::newRow("unaligned size")
            << 0x11000u << qint64(0x1001) << "Size of data to erase must be a multiple of 4096";
    }

    void erase_region_erases_just_the_region() {
        QFETCH(quint32, address);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        auto chip = started_chip("esp32");
        esptool::WriteFlashOptions fill;
        const QByteArray zeros(0x40000, '\0');
        // Zeros fill 0x10000..0x4ffff and 0x3c0000..0x3fffff, where the erased regions begin, so
        // 0xff there can only come from the erase.
        fill.images = {{0x3C0000, write_file("low.bin", zeros)},
                       {0x10000, write_file("high.bin", zeros)}};
        QVERIFY(write(*chip, fill).error.empty());
        const std::vector<std::uint8_t> before = chip->flash_contents();

        esptool::EraseRegionOptions erase;
        erase.address = address;
        // Leaving size unset asks for everything from address to the end.
        if (size >= 0) {
            erase.size = static_cast<std::uint32_t>(size);
        }
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::erase_region(connect_to(*chip), erase, progress, out);
        });
        const std::vector<std::uint8_t> after = chip->flash_contents();
        // A refused erase must report the row's message and leave every byte as it was.
        if (!error.isEmpty()) {
            QVERIFY2(QString::fromStdString(outcome.error).startsWith(error),
                     outcome.error.c_str());
            QVERIFY(after == before);
            return;
        }
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY2(contains(outcome.output, "Erase completed successfully"), outcome.output.c_str());
        // For "two sectors", end is 0x11000 + 0x2000 = 0x13000. For ALL it is the size of the
        // flash contents.
        const std::size_t end = size >= 0 ? address + size : after.size();
        // Walking byte by byte stops at the first wrong byte and names its address, which
        // comparing the whole vectors would not.
        for (std::size_t i = 0; i < after.size(); ++i) {
            const std::uint8_t expected = i >= address && i < end ? 0xFF : before[i];
            if (after[i] != expected) {
                QFAIL(qPrintable(QString("flash byte 0x%1 is wrong").arg(i, 0, 16)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(EsptoolRewrite)
#include "test_esptool_rewrite.moc"
