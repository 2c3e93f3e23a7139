// The planned write through our RAM flasher: a factory image (bootloader,
// partition table and application, 0xFF up to the flash's end) over a
// board that held other data, its 0xFF sectors erased and never sent, the
// runs in the order that keeps the flash busy; and such a write cut off
// and finished by the next one.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <set>

#include "chip_run.h"
#include "flasher_run.h"

using namespace flasher_run;

namespace {

constexpr std::uint32_t sector = 0x1000;

// The flash's size, as merge_bin --fill-flash-size makes it: a bootloader at
// 0x0, a partition table at 0x8000, an application of code and zeros at
// 0x10000.
QByteArray factory_image(qsizetype flash_size) {
    QByteArray image(flash_size, '\xFF');
    QByteArray bootloader = random_bytes(20 * 1024, 1);
    bootloader[0] = 0;  // no image header for the write to patch
    image.replace(0, bootloader.size(), bootloader);
    image.replace(0x8000, 3 * 1024, random_bytes(3 * 1024, 2));
    QByteArray app = random_bytes(140 * 1024, 3);
    app.append(QByteArray(60 * 1024, '\0'));
    image.replace(0x10000, app.size(), app);
    return image;
}

bool erased_sector(const QByteArray& image, std::uint32_t at) {
    return image.mid(at, sector) == QByteArray(sector, '\xFF');
}

// The bytes a write must program at least: the image's pages that are not
// all 0xFF.
std::uint64_t pages_with_data(const QByteArray& image) {
    std::uint64_t bytes = 0;
    for (qsizetype at = 0; at < image.size(); at += 0x100) {
        if (image.mid(at, 0x100) != QByteArray(0x100, '\xFF'))
            bytes += 0x100;
    }
    return bytes;
}

std::uint32_t word(const QByteArray& packet, int at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(packet.at(at + i));
    return value;
}

// What the host asked of the chip, from its trace.
struct Requests {
    struct Range {
        std::uint32_t address;
        std::uint32_t size;
    };
    std::vector<Range> begins;    // FLASH_(DEFL_)BEGIN, in order
    std::vector<Range> rom_md5s;  // asked of the ROM loader, not of our flasher
    int data_blocks = 0;
    int blocks_sent_again = 0;  // same run, same sequence number
    int erases_later = 0;
};

Requests read_trace(const QString& path) {
    Requests requests;
    QFile trace(path);
    if (!trace.open(QIODevice::ReadOnly))
        qFatal("no trace");
    std::set<std::pair<std::size_t, std::uint32_t>> sequences;
    bool flasher_runs = false;
    while (!trace.atEnd()) {
        const QByteArray line = trace.readLine().trimmed();
        if (line.contains("running the uploaded program"))
            flasher_runs = true;
        else if (line.contains(" reset") || line.contains(" open: "))
            flasher_runs = false;
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields.at(1) != "host>chip")
            continue;
        const QByteArray packet = QByteArray::fromHex(fields.at(2));
        if (packet.size() < 8)
            continue;
        const auto op = static_cast<std::uint8_t>(packet.at(1));
        if ((op == 0x02 || op == 0x10) && packet.size() >= 24) {
            requests.begins.push_back({word(packet, 20), word(packet, 8)});
        } else if ((op == 0x03 || op == 0x11) && packet.size() >= 16) {
            ++requests.data_blocks;
            if (!sequences.insert({requests.begins.size(), word(packet, 12)}).second)
                ++requests.blocks_sent_again;
        } else if (op == 0x13 && packet.size() >= 16 && !flasher_runs) {
            requests.rom_md5s.push_back({word(packet, 8), word(packet, 12)});
        } else if (op == 0xD3) {
            ++requests.erases_later;
        }
    }
    return requests;
}

}  // namespace

class TestPlannedWrite : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir_;

  private slots:
    void factory_image_over_old_flash_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("compress");
        QTest::newRow("esp32c3 deflated") << "esp32c3" << true;
        QTest::newRow("esp32 deflated") << "esp32" << true;
        QTest::newRow("esp32s3 plain") << "esp32s3" << false;
    }

    void factory_image_over_old_flash() {
        QFETCH(QString, key);
        QFETCH(bool, compress);
        ChipSetup setup = setup_for(key.toStdString());
        setup.flash_size = 1 << 20;
        old_flash(setup, dir_, 9);
        const QString trace = dir_.filePath("trace-" + key + ".txt");
        vchip::Options options;
        options.chip = setup.key;
        options.flash_size = setup.flash_size;
        options.flash_file = setup.flash_file;
        options.trace_file = trace.toStdString();
        auto chip = ::started_chip(options);

        const QByteArray image = factory_image(static_cast<qsizetype>(setup.flash_size));
        esptool::WriteFlashOptions write;
        write.compress = compress;
        write.images = {{0x0, write_test_file(dir_, "factory.bin", image)}};
        // run() fails the write that had to send a block again or repair
        // through the ROM.
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip, setup.key, 921600), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QCOMPARE(flash_slice(*chip, 0, image.size()), image);
        QVERIFY2(contains(outcome.output, "Wrote 1048576 bytes"), outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "Erased 819200 bytes of 0xFF without sending them"),
                 outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "(100 %)"), outcome.output.c_str());
        // Nothing programmed where the image holds only 0xFF (nor, where a
        // piece of a page holds only 0xFF, that piece).
        QVERIFY(chip->flash_wear().programmed_bytes <= pages_with_data(image));

        const Requests requests = read_trace(trace);
        QCOMPARE(requests.blocks_sent_again, 0);
        QVERIFY(requests.erases_later > 0);
        // No run carries a 0xFF sector.
        for (const auto& begin : requests.begins) {
            for (std::uint32_t at = begin.address; at < begin.address + begin.size; at += sector)
                QVERIFY2(!erased_sector(image, at & ~(sector - 1)),
                         qPrintable(QString("a run sends 0x%1").arg(at, 0, 16)));
        }
        // The check through the ROM covers the whole image, 0xFF included.
        QCOMPARE(requests.rom_md5s.size(), std::size_t{1});
        QCOMPARE(requests.rom_md5s.front().address, 0u);
        QCOMPARE(requests.rom_md5s.front().size, static_cast<std::uint32_t>(image.size()));
        QVERIFY2(contains(outcome.output, "Checking the written data through the ROM loader"),
                 outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "Hash of data verified."), outcome.output.c_str());
    }

    // Cut off half way through the planned order, finished by the next
    // write, which compares sectors whatever order they were written in.
    void cut_off_planned_write_is_finished() {
        ChipSetup setup = setup_for("esp32c3");
        setup.flash_size = 1 << 20;
        old_flash(setup, dir_, 13);
        const QByteArray image = factory_image(static_cast<qsizetype>(setup.flash_size));
        esptool::WriteFlashOptions write;
        write.images = {{0x0, write_test_file(dir_, "cut.bin", image)}};
        {
            ChipSetup cut = setup;
            cut.fault = vchip::Fault::drop_after_blocks(6);
            auto chip = started_chip(cut);
            const Outcome outcome = run([&](esptool::ProgressListener& progress,
                                            std::ostream& out) {
                esptool::write_flash(connect_to(*chip, setup.key, 921600), write, progress, out);
            });
            QVERIFY2(!outcome.error.empty(), outcome.output.c_str());
            QVERIFY(flash_slice(*chip, 0, image.size()) != image);
        }
        auto chip = started_chip(setup);
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip, setup.key, 921600), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, "Hash of data verified."), outcome.output.c_str());
        QCOMPARE(flash_slice(*chip, 0, image.size()), image);
    }
};

QTEST_GUILESS_MAIN(TestPlannedWrite)
#include "test_planned_write.moc"
