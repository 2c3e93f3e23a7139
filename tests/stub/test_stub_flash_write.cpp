// The stubs' shared write pipeline, built for the host over a flash kept in
// memory: a sector or block that already reads blank is not erased again
// (as where a write cut short is resumed), written flash is erased as
// before, and finding out costs one 512-byte read per erase unit there.

#include <QList>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <utility>

#include "esptool/transport/slip.h"

extern "C" {
#include "stub/common/erase_queue.h"
#include "stub/common/flash_write.h"
#include "stub/common/hardware.h"
#include "stub/stub_protocol.h"
}

namespace {

constexpr std::uint32_t flash_size = 0x40000;

// The flash, the erases asked for (size, address) and the bytes read.
QByteArray flash;
QList<std::pair<int, std::uint32_t>> erases;
std::uint64_t bytes_read = 0;
std::uint64_t bytes_programmed = 0;
QByteArray stub_bytes;

void erase(enum flash_erase_size size, std::uint32_t address) {
    erases.append({size, address});
    const std::uint32_t length = size == FLASH_ERASE_BLOCK ? FLASH_BLOCK_SIZE : FLASH_SECTOR_SIZE;
    flash.replace(address, length, QByteArray(length, '\xFF'));
}

QByteArray words(std::initializer_list<std::uint32_t> values) {
    QByteArray bytes;
    for (std::uint32_t value : values) {
        for (int i = 0; i < 4; ++i)
            bytes.append(static_cast<char>(value >> (8 * i)));
    }
    return bytes;
}

// Every answer the stub sent carried status 0.
bool all_answers_ok() {
    esptool::SlipDecoder decoder;
    decoder.feed(stub_bytes.constData(), static_cast<std::size_t>(stub_bytes.size()));
    int answers = 0;
    while (decoder.has_frame()) {
        const QByteArray frame = decoder.take_frame();
        if (frame.size() < 10 || frame.at(frame.size() - 2) != 0)
            return false;
        ++answers;
    }
    return answers > 0;
}

// Writes `image` at `address` in 16 KiB blocks, plain, the way the host does.
void write_image(std::uint32_t address, const QByteArray& image) {
    const std::uint32_t blocks = (image.size() + STUB_BLOCK_SIZE - 1) / STUB_BLOCK_SIZE;
    const QByteArray begin =
        words({static_cast<std::uint32_t>(image.size()), blocks, STUB_BLOCK_SIZE, address});
    QCOMPARE(write_begin(reinterpret_cast<const uint8_t*>(begin.constData()), 16, 0, flash_size),
             STUB_OK);
    // Idle between the request and the first data: the erase-ahead path.
    write_erase_ahead();
    for (std::uint32_t sequence = 0; sequence < blocks; ++sequence) {
        const QByteArray block = image.mid(sequence * STUB_BLOCK_SIZE, STUB_BLOCK_SIZE);
        std::uint8_t checksum = 0xEF;
        for (char byte : block)
            checksum ^= static_cast<std::uint8_t>(byte);
        const QByteArray data =
            words({static_cast<std::uint32_t>(block.size()), sequence, 0, 0}) + block;
        write_data(STUB_OP_FLASH_DATA, reinterpret_cast<const uint8_t*>(data.constData()),
                   static_cast<std::uint32_t>(data.size()), checksum);
        write_erase_ahead();
    }
    QCOMPARE(write_end(), STUB_OK);
}

}  // namespace

// The chip, as the write pipeline sees it.
extern "C" {
void console_receive(void) {}
void console_send(uint8_t byte) {
    stub_bytes.append(static_cast<char>(byte));
}
void console_frame_done(void) {}
int flash_busy(void) {
    return 0;
}
uint8_t flash_erase(enum flash_erase_size size, uint32_t address) {
    erase(size, address);
    return STUB_OK;
}
void flash_erase_start(enum flash_erase_size size, uint32_t address) {
    erase(size, address);
}
// Programming only clears bits, as on flash.
uint8_t flash_program(uint32_t address, const uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        flash[address + i] = static_cast<char>(flash.at(address + i) & bytes[i]);
    bytes_programmed += length;
    return STUB_OK;
}
void flash_read(uint32_t address, uint8_t* out, uint32_t length) {
    std::memcpy(out, flash.constData() + address, length);
    bytes_read += length;
}
}

Q_DECLARE_METATYPE(QList<std::uint32_t>)

class TestStubFlashWrite : public QObject {
    Q_OBJECT

  private slots:
    // The write covers 0xE000..0x31456: sectors 0xE000 and 0xF000, blocks
    // 0x10000 and 0x20000, sectors 0x30000 and 0x31000 (six erase units).
    void only_flash_that_is_not_blank_is_erased_data() {
        QTest::addColumn<QString>("before");  // "blank", "written" or "words"
        QTest::addColumn<QList<std::uint32_t>>("erased");
        QTest::addColumn<std::uint64_t>("read");
        QTest::newRow("blank flash: nothing erased, every unit read through")
            << "blank" << QList<std::uint32_t>{} << std::uint64_t{0x24000};
        QTest::newRow("written flash: every unit erased, one piece read of each")
            << "written" << QList<std::uint32_t>{0xE000, 0xF000, 0x10000, 0x20000, 0x30000, 0x31000}
            << std::uint64_t{6 * 512};
        // A single word at the very end of a block and of the last sector,
        // past the image's end: found by reading each unit to its end.
        QTest::newRow("blank but for one word at a unit's end")
            << "words" << QList<std::uint32_t>{0x10000, 0x31000} << std::uint64_t{0x24000};
    }

    void only_flash_that_is_not_blank_is_erased() {
        QFETCH(QString, before);
        QFETCH(QList<std::uint32_t>, erased);
        QFETCH(std::uint64_t, read);
        flash = QByteArray(flash_size, '\xFF');
        if (before == "written") {
            QRandomGenerator random(7);
            for (char& byte : flash)
                byte = static_cast<char>(random.bounded(256));
        } else if (before == "words") {
            flash[0x1FFFC] = 0;
            flash[0x31FFF] = 0x7F;
        }
        const QByteArray old = flash;
        erases.clear();
        bytes_read = 0;
        stub_bytes.clear();

        const std::uint32_t address = 0xE000;
        const QByteArray image = QByteArray(0x23456, '\x5A');
        write_image(address, image);

        QList<std::uint32_t> erased_at;
        for (const auto& [size, at] : erases)
            erased_at.append(at);
        QCOMPARE(erased_at, erased);
        QCOMPARE(bytes_read, read);
        QVERIFY(all_answers_ok());
        // The image where it was written, the erased units' rest blank, the
        // flash around them as it was.
        QByteArray expected = old;
        for (const auto& [size, at] : erases) {
            const std::uint32_t length =
                size == FLASH_ERASE_BLOCK ? FLASH_BLOCK_SIZE : FLASH_SECTOR_SIZE;
            expected.replace(at, length, QByteArray(length, '\xFF'));
        }
        expected.replace(address, image.size(), image);
        QVERIFY(flash == expected);
    }

    // Erases queued for the idle time, a write into the middle of them, and
    // more idle time: what the write put there stays, the rest of the queued
    // stretch ends blank, the flash around it as it was, and the write's
    // pages of 0xFF are not programmed.
    void queued_erases_never_undo_a_write() {
        flash = QByteArray(flash_size, Qt::Uninitialized);
        QRandomGenerator random(11);
        for (char& byte : flash)
            byte = static_cast<char>(random.bounded(256));
        const QByteArray old = flash;
        erases.clear();
        bytes_programmed = 0;
        stub_bytes.clear();

        QCOMPARE(erase_queue_add(0x10000, 0x30000), STUB_OK);
        QCOMPARE(erase_queue_add(0x31000, 0x33000), STUB_OK);
        erase_queue_step();  // the first block, while idle
        // Half data, half 0xFF, into the second block (still queued).
        QByteArray image(0x4000, '\x5A');
        image.replace(0x2000, 0x2000, QByteArray(0x2000, '\xFF'));
        write_image(0x24000, image);
        for (int i = 0; i < 4; ++i)
            erase_queue_step();
        QCOMPARE(erase_queue_finish(), STUB_OK);

        QVERIFY(all_answers_ok());
        QCOMPARE(bytes_programmed, std::uint64_t{0x2000});
        QByteArray expected = old;
        expected.replace(0x10000, 0x20000, QByteArray(0x20000, '\xFF'));
        expected.replace(0x31000, 0x2000, QByteArray(0x2000, '\xFF'));
        expected.replace(0x24000, image.size(), image);
        QVERIFY(flash == expected);
        // Each unit once: the blocks whole, the last stretch by sectors.
        QList<std::uint32_t> erased_at;
        for (const auto& [size, at] : erases)
            erased_at.append(at);
        std::sort(erased_at.begin(), erased_at.end());
        QCOMPARE(erased_at, (QList<std::uint32_t>{0x10000, 0x20000, 0x31000, 0x32000}));
    }
};

QTEST_GUILESS_MAIN(TestStubFlashWrite)
#include "test_stub_flash_write.moc"
