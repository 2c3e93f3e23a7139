/*
 * verify_region compares the loader's MD5 of a region with the expected digest. On a mismatch it
 * also hashes as many 0xFF bytes as the region holds, so the output shows what erased flash would
 * give. It then prints the three digests and throws a FatalError with a hint.
 */
#include "esptool/commands/verify_region.h"

#include <QCryptographicHash>
#include <algorithm>

namespace esptool {

namespace {

// The erased flash's MD5 is taken over this many 0xFF bytes at a time.
constexpr std::uint32_t ones_piece = 64 * 1024;

}  // namespace

void verify_region(Session& session, const FlashRegion& region, const QByteArray& expected,
                   ProgressListener& progress, std::ostream& out) {
    progress.started(ProgressStage::verifying, region.start(), region.length());
    const QByteArray actual = session.loader().spi_flash_md5(region.start(), region.length());
    progress.finished();
    if (actual == expected) {
        out << "Hash of data verified." << std::endl;
        return;
    }
    // Only one 64 KiB buffer of 0xFF is allocated, whatever the region's length.
    QCryptographicHash erased(QCryptographicHash::Md5);
    const QByteArray ones(static_cast<qsizetype>(ones_piece), '\xFF');
    // The last piece is cut short by std::min: a 0x11000-byte region hashes 65536 bytes, then
    // 4096.
    for (std::uint32_t done = 0; done < region.length(); done += ones_piece) {
        erased.addData(
            QByteArrayView(ones.constData(), std::min(ones_piece, region.length() - done)));
    }
    // expected and actual are printed as given; only the erased digest is turned into hex here.
    out << "File  md5: " << expected.toStdString() << "\n"
        << "Flash md5: " << actual.toStdString() << "\n"
        << "MD5 of 0xFF is " << erased.result().toHex().toStdString() << std::endl;
    throw FatalError("MD5 of file does not match data in flash!")
        .with_hint(
            "the flash does not hold what was written. Write again; if it keeps failing, check "
            "the board's power supply, or the flash chip (--flash_mode dio or dout may help).");
}

}  // namespace esptool
