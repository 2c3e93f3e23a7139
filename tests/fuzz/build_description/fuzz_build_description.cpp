// The build descriptions a person imports (flasher_args.json, manifest.json,
// flash_args, a PlatformIO build with its platformio.ini, an Arduino export
// with its partitions.bin): whatever they hold, importing gives either a
// build or one line that names the file, and a build's rows are files that
// exist, at absolute paths, in address order, for a chip the window offers.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tool/build_import.h"
#include "tool/esptool_words.h"

namespace {

bool put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// An ESP32 image's first bytes, and a partition table with OTA data.
QByteArray image() {
    QByteArray bytes(64, '\x11');
    bytes[0] = '\xE9';
    bytes[1] = 1;
    bytes[12] = 0;
    bytes[13] = 0;
    return bytes;
}

QByteArray table_entry(quint8 type, quint8 subtype, quint32 offset, quint32 size) {
    QByteArray entry(32, '\0');
    entry[0] = '\xAA';
    entry[1] = '\x50';
    entry[2] = static_cast<char>(type);
    entry[3] = static_cast<char>(subtype);
    for (int i = 0; i < 4; ++i) {
        entry[4 + i] = static_cast<char>(offset >> (8 * i));
        entry[8 + i] = static_cast<char>(size >> (8 * i));
    }
    return entry;
}

// The files a description may name, laid out as the build tools do.
void lay_out_build(const QString& root, const QByteArray& table) {
    for (const char* name :
         {"a.bin", "build/bootloader/bootloader.bin", "p/.pio/build/e/bootloader.bin",
          "p/.pio/build/e/firmware.bin", "x/S.ino.bootloader.bin", "x/S.ino.bin"}) {
        put(QDir(root).filePath(name), image());
    }
    put(QDir(root).filePath("b.bin"), QByteArray(100, 'b'));
    put(QDir(root).filePath("build/partition_table/partition-table.bin"), table);
    put(QDir(root).filePath("p/.pio/build/e/partitions.bin"), table);
    put(QDir(root).filePath("x/S.ino.partitions.bin"), table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir scratch;
    static const bool environment_set = [] {
        QCoreApplication::setApplicationName("fuzz_build_description");
        qputenv("XDG_CACHE_HOME", scratch.filePath("cache").toUtf8());
        qputenv("PLATFORMIO_CORE_DIR", scratch.filePath("core").toUtf8());
        return true;
    }();
    (void)environment_set;
    FUZZ_CHECK(scratch.isValid());
    const QString root = scratch.filePath("build");
    QDir(root).removeRecursively();

    FuzzInput input(data, size);
    const std::size_t kind = input.pick(5);
    const QString chip = input.flag() ? CHIPS.value(int(input.pick(CHIPS.size()))) : QString();
    // A well-formed table or the input's bytes as one.
    const QByteArray table = input.flag() ? table_entry(1, 0, 0xe000, 0x2000) +
                                                table_entry(0, 0x10, input.u32(), 0x100000) +
                                                QByteArray(32, '\xFF')
                                          : input.short_bytes();
    lay_out_build(root, table);
    const QByteArray description = input.rest();
    QString open;
    switch (kind) {
        case 0:
            open = QDir(root).filePath("build/flasher_args.json");
            break;
        case 1:
            open = QDir(root).filePath("manifest.json");
            break;
        case 2:
            open = QDir(root).filePath("build/flash_args");
            break;
        case 3:
            put(QDir(root).filePath("p/platformio.ini"), description);
            open = QDir(root).filePath("p");
            break;
        default:
            open = QDir(root).filePath("x");
            break;
    }
    if (kind < 3) {
        put(open, description);
    }

    const ImportOutcome outcome = import_build(open, chip);
    FUZZ_CHECK(outcome.build.has_value() == outcome.error.isEmpty());
    if (!outcome.build) {
        FUZZ_CHECK(outcome.error.startsWith(QDir::toNativeSeparators(root)));
        return 0;
    }
    const ImportedBuild& build = *outcome.build;
    FUZZ_CHECK(!build.description.isEmpty());
    FUZZ_CHECK(build.chip.isEmpty() || CHIPS.contains(build.chip));
    for (qsizetype i = 0; i < build.rows.size(); ++i) {
        const FlashRow& row = build.rows[i];
        FUZZ_CHECK(QDir::isAbsolutePath(row.path));
        FUZZ_CHECK(QFileInfo(row.path).isFile());
        FUZZ_CHECK(i == 0 || build.rows[i - 1].address <= row.address);
    }
    return 0;
}
