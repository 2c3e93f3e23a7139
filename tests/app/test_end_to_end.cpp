// The window driving the real worker against the simulated chip. The test
// binary is the program here: started with --run-esptool it is the worker,
// exactly as the window's bundled prefix starts it.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTest>
#include <cstring>

#include "app/worker.h"
#include "sim/virtual_chip.h"
#include "support/window_fakes.h"

namespace {

// Upper bound for each QTRY wait below; a run that has not finished within 60 seconds fails the
// test instead of hanging it.
constexpr int RUN_TIME_LIMIT_MS = 60000;

// Starts a simulated chip and a window fixture that lists only that chip's port. Members are
// destroyed in reverse order, so the fixture and its window go before the chip they talk to.
struct ChipOnPort {
    std::unique_ptr<vchip::VirtualChip> chip;
    WindowFixture fixture;

    // An empty flash_file is passed on as an empty string; baud_model is what paces the link in
    // progress_shows_while_the_worker_writes.
    explicit ChipOnPort(const std::string& name, const QString& flash_file = {},
                        bool baud_model = false) {
        vchip::Options options;
        options.chip = name;
        options.flash_file = flash_file.toStdString();
        options.baud_model = baud_model;
        chip = std::make_unique<vchip::VirtualChip>(options);
        chip->start();
        // The fake port list holds just this one entry, so the window has no other port to use.
        fixture.ports->entries = {{QString::fromStdString(chip->device_path()), "extra port"}};
    }
};

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

  private slots:
    void detect_chip_selects_the_detected_chip() {
        ChipOnPort board("esp32s3");
        FlasherWindow& w = board.fixture.open();
        w.detect_chip_from_port();
        // The stop button turning disabled is the sign that the worker run has ended; only after
        // that are the log, combo box and settings read.
        QTRY_VERIFY_WITH_TIMEOUT(!w.stop_btn->isEnabled(), RUN_TIME_LIMIT_MS);
        QVERIFY2(w.log->toPlainText().contains("Detecting chip type... ESP32-S3"),
                 qPrintable(w.log->toPlainText()));
        QCOMPARE(w.chip_combo->currentText(), QString("esp32s3"));
        QCOMPARE(w.status_bar->currentMessage(), QString("Detected ESP32-S3 -> set chip=esp32s3"));
        // Detection must also be stored under flash/chip, not only shown in the combo box.
        QCOMPARE(board.fixture.settings->value("flash/chip").toString(), QString("esp32s3"));
    }

    void flash_with_erase_writes_the_image() {
        QTemporaryDir directory;
        // A flash full of zeros shows whether the erase really happened.
        const QString flash_file = directory.filePath("flash.bin");
        {
            QFile flash(flash_file);
            QVERIFY(flash.open(QIODevice::WriteOnly));
            // 4 << 20 is 4 MiB of zero bytes, so any 0xFF read back later can only come from an
            // erase.
            flash.write(QByteArray(4 << 20, '\0'));
        }
        QByteArray image(200 * 1024, '\0');
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32*>(image.data()), image.size() / 8);
        const QString image_path = directory.filePath("app image.bin");
        {
            QFile file(image_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(image);
        }

        ChipOnPort board("esp32c3", flash_file);
        FlasherWindow& w = board.fixture.open();
        w.chip_combo->setCurrentText("esp32c3");
        w.file_edit->setText(image_path);
        // The comparison below expects the image at 0x10000, so the preset at this index must put
        // it there.
        w.preset_combo->setCurrentIndex(1);
        w.erase_cb->setChecked(true);

        w.start_flash();
        QTRY_VERIFY_WITH_TIMEOUT(!w.stop_btn->isEnabled(), RUN_TIME_LIMIT_MS);
        const QString log = w.log->toPlainText();
        QVERIFY2(log.contains("Hash of data verified."), qPrintable(log));
        // Through the RAM flasher: nothing for the ROM check to write again,
        // no block sent twice.
        QVERIFY2(log.contains("Stub running..."), qPrintable(log));
        // These two absent messages show that no block was retried and nothing was rewritten
        // through the ROM loader.
        QVERIFY2(!log.contains("writing it again through the ROM loader"), qPrintable(log));
        QVERIFY2(!log.contains("sending the block again"), qPrintable(log));
        QVERIFY(!log.contains("== Failed"));
        QCOMPARE(w.status_bar->currentMessage(), QString("Done."));
        QCOMPARE(w.progress->value(), 100);

        const std::vector<std::uint8_t> flash = board.chip->flash_contents();
        // The image must sit byte for byte at offset 0x10000 of the simulated flash.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(flash.data()) + 0x10000, image.size()),
                 image);
        // Offset 0 and the last byte lie outside the 200 KiB image at 0x10000, so 0xFF at both
        // ends shows the whole chip was erased, not just the written range.
        QCOMPARE(flash.front(), std::uint8_t{0xFF});
        QCOMPARE(flash.back(), std::uint8_t{0xFF});
    }

    void progress_shows_while_the_worker_writes() {
        // Paced like a real link, so the write lasts long enough to watch.
        QTemporaryDir directory;
        const QString image_path = directory.filePath("app.bin");
        QByteArray image(96 * 1024, '\0');
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(image.data()), image.size() / 4);
        QFile file(image_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();

        ChipOnPort board("esp32", QString(), true);
        FlasherWindow& w = board.fixture.open();
        w.file_edit->setText(image_path);
        int values_while_running = 0;
        bool log_grew_while_running = false;
        // Counts progress changes that happen while the worker process is still running, so that a
        // single jump to 100 at the end is not mistaken for live progress.
        connect(w.progress, &QProgressBar::valueChanged, this,
                [&] { values_while_running += w._proc->state() == QProcess::Running ? 1 : 0; });
        // Set once a "Writing at 0x00000000" line is in the log while the process still runs,
        // showing output is streamed rather than shown at exit.
        connect(w.log, &QPlainTextEdit::textChanged, this, [&] {
            if (w._proc->state() == QProcess::Running &&
                w.log->toPlainText().contains("Writing at 0x00000000")) {
                log_grew_while_running = true;
            }
        });
        w.start_flash();
        QTRY_VERIFY_WITH_TIMEOUT(!w.stop_btn->isEnabled(), RUN_TIME_LIMIT_MS);
        QVERIFY2(w.log->toPlainText().contains("Hash of data verified."),
                 qPrintable(w.log->toPlainText()));
        QVERIFY(log_grew_while_running);
        // At least two values while running means the bar moved in steps during the write.
        QVERIFY(values_while_running >= 2);
        QCOMPARE(w.progress->value(), 100);
    }
};

// The test binary doubles as the worker: with --run-esptool first, everything after it goes to the
// real worker and no QApplication or test is created.
int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--run-esptool") == 0) {
        return run_esptool_worker({argv + 2, argv + argc});
    }
    QApplication app(argc, argv);
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_end_to_end.moc"
