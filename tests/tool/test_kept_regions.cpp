// Keeping a board's saved settings: which ranges are kept, and what is
// written and erased around them.

#include <QTest>

#include "tool/kept_regions.h"

using Pieces = QList<WritePiece>;
using Ranges = QList<FlashRange>;
using Sizes = QList<quint64>;

// Readable failures.
char* toString(const FlashRange& range) {
    // QCOMPARE on lists of FlashRange prints a mismatching element through this overload: offset
    // and size come out in hex and the label as it is, in a char array allocated by
    // QTest::toString that the test framework then frees.
    return QTest::toString(QString("{0x%1, 0x%2, %3}")
                               .arg(range.offset, 0, 16)
                               .arg(range.size, 0, 16)
                               .arg(range.label));
}
// This does the same for WritePiece. The address, file_offset and length are printed in hex and
// the path as plain text, so a failed comparison shows the four fields in the order they are
// declared.
char* toString(const WritePiece& piece) {
    return QTest::toString(QString("{0x%1, %2, 0x%3, 0x%4}")
                               .arg(piece.address, 0, 16)
                               .arg(piece.path)
                               .arg(piece.file_offset, 0, 16)
                               .arg(piece.length, 0, 16));
}

namespace {

// This builds one table entry from the given fields so that a test can list a table inline. Any
// Partition member not set here keeps its default.
Partition partition(const char* label, quint8 type, quint8 subtype, quint32 offset, quint32 size) {
    Partition entry;
    entry.label = label;
    entry.type = type;
    entry.subtype = subtype;
    entry.offset = offset;
    entry.size = size;
    return entry;
}

// nvs at 0x9000..0xF000 and nvs_keys at 0x20000..0x21000, as a project that
// keeps both might lay them out.
const Ranges KEPT = {{0x9000, 0x6000, "nvs"}, {0x20000, 0x1000, "nvs_keys"}};

}  // namespace

class KeptRegionsTest : public QObject {
    Q_OBJECT

  private slots:
    // kept_ranges must choose entries by type and subtype together. app_nvs has the nvs subtype
    // number 0x02 but type 0x00 (app), so it is skipped. The nvs entry (data 0x02) and the
    // nvs_keys entry (data 0x04) are kept, while otadata, phy_init and storage are not.
    void keeps_nvs_and_nvs_keys_only() {
        PartitionTable table;
        table.entries = {
            partition("nvs", 0x01, 0x02, 0x9000, 0x4000),
            partition("otadata", 0x01, 0x00, 0xD000, 0x2000),
            partition("phy_init", 0x01, 0x01, 0xF000, 0x1000),
            partition("factory", 0x00, 0x00, 0x10000, 0x100000),
            partition("app_nvs", 0x00, 0x02, 0x110000, 0x100000),  // an app with nvs's number
            partition("nvs_keys", 0x01, 0x04, 0x210000, 0x1000),
            partition("storage", 0x01, 0x82, 0x211000, 0x10000),
        };
        // Each kept range takes the partition's own offset, size and label, in table order. The
        // nvs entry here is 0x4000 long, not the 0x6000 that KEPT uses.
        const Ranges expected = {{0x9000, 0x4000, "nvs"}, {0x210000, 0x1000, "nvs_keys"}};
        QCOMPARE(kept_ranges(table), expected);
        // An empty table yields no kept ranges rather than an error.
        QCOMPARE(kept_ranges(PartitionTable{}), Ranges{});
    }

    // Each row lists the flash rows, one file size for each enabled row, and the pieces expected
    // from pieces_around against KEPT. A piece is {flash address, path, offset into the file,
    // length}.
    void cuts_rows_around_kept_ranges_data() {
        QTest::addColumn<FlashRows>("rows");
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<Pieces>("pieces");

        QTest::newRow("row clear of kept ranges: one whole piece")
            << FlashRows{{true, 0x10000, "app.bin"}} << Sizes{0x8000}
            << Pieces{{0x10000, "app.bin", 0, 0x8000}};
        // The row covers 0x8000..0x9000 and ends exactly where nvs begins. Kept ranges therefore
        // behave as half-open intervals: touching one is not overlapping it.
        QTest::newRow("row ending where nvs starts is untouched")
            << FlashRows{{true, 0x8000, "table.bin"}} << Sizes{0x1000}
            << Pieces{{0x8000, "table.bin", 0, 0x1000}};
        // The row covers 0xA000..0xC000, which lies wholly within nvs at 0x9000..0xF000, so
        // nothing of it is written.
        QTest::newRow("row wholly inside nvs disappears")
            << FlashRows{{true, 0xA000, "nvs.bin"}} << Sizes{0x2000} << Pieces{};
        QTest::newRow("row exactly nvs disappears")
            << FlashRows{{true, 0x9000, "nvs.bin"}} << Sizes{0x6000} << Pieces{};
        // merged.bin covers 0x0..0x10000. With nvs at 0x9000..0xF000 cut out, the first piece is
        // 0x0..0x9000 at file offset 0. The second starts at 0xF000, at file offset 0xF000 - 0x0 =
        // 0xF000, and runs 0x10000 - 0xF000 = 0x1000 bytes.
        QTest::newRow("row across nvs: the pieces before and after")
            << FlashRows{{true, 0x0, "merged.bin"}} << Sizes{0x10000}
            << Pieces{{0x0, "merged.bin", 0, 0x9000}, {0xF000, "merged.bin", 0xF000, 0x1000}};
        // full.bin covers 0x1000..0x31000. The pieces are 0x1000..0x9000 (length 0x8000, file
        // offset 0), 0xF000..0x20000 (length 0x11000, file offset 0xF000 - 0x1000 = 0xE000) and
        // 0x21000..0x31000 (length 0x10000, file offset 0x20000).
        QTest::newRow("row across both kept ranges: three pieces at file offsets")
            << FlashRows{{true, 0x1000, "full.bin"}} << Sizes{0x30000}
            << Pieces{{0x1000, "full.bin", 0, 0x8000},
                      {0xF000, "full.bin", 0xE000, 0x11000},
                      {0x21000, "full.bin", 0x20000, 0x10000}};
        // tail.bin covers 0xE000..0x11000 and starts inside nvs. Only the part from 0xF000 is
        // written: file offset 0xF000 - 0xE000 = 0x1000, and length 0x11000 - 0xF000 = 0x2000.
        QTest::newRow("row starting inside nvs keeps its tail")
            << FlashRows{{true, 0xE000, "tail.bin"}} << Sizes{0x3000}
            << Pieces{{0xF000, "tail.bin", 0x1000, 0x2000}};
        // Sizes line up with enabled rows only. The single size belongs to app.bin, because the
        // disabled row before it takes no entry.
        QTest::newRow("disabled rows take no size and give no piece")
            << FlashRows{{false, 0x0, "off.bin"}, {true, 0x10000, "app.bin"}} << Sizes{0x100}
            << Pieces{{0x10000, "app.bin", 0, 0x100}};
        // A zero-length file gives no zero-length piece.
        QTest::newRow("empty file: nothing to write")
            << FlashRows{{true, 0x10000, "empty.bin"}} << Sizes{0} << Pieces{};
        // Two enabled rows but one size: the whole result is empty, not a partial list of pieces.
        QTest::newRow("sizes that do not match the enabled rows: nothing")
            << FlashRows{{true, 0x10000, "a.bin"}, {true, 0x20000, "b.bin"}} << Sizes{0x100}
            << Pieces{};
    }
    void cuts_rows_around_kept_ranges() {
        QFETCH(FlashRows, rows);
        QFETCH(Sizes, sizes);
        QFETCH(Pieces, pieces);
        QCOMPARE(pieces_around(rows, sizes, KEPT), pieces);
    }

    // The kept ranges are given out of address order and overlap each other: b covers
    // 0x4000..0x6000 and a covers 0x2000..0x5000. Their union, 0x2000..0x6000, is cut from x.bin
    // (0x0..0x8000), leaving 0x0..0x2000 and 0x6000..0x8000 at file offset 0x6000.
    void cuts_around_overlapping_kept_ranges() {
        const Ranges overlapping = {{0x4000, 0x2000, "b"}, {0x2000, 0x3000, "a"}};
        const Pieces expected = {{0x0, "x.bin", 0, 0x2000}, {0x6000, "x.bin", 0x6000, 0x2000}};
        QCOMPARE(pieces_around({{true, 0x0, "x.bin"}}, {0x8000}, overlapping), expected);
    }

    // Each row gives the flash size, the kept ranges and the expected erase ranges. Erase ranges
    // carry an empty label ({}), and refusal shows up as an empty list.
    void erases_all_but_kept_ranges_data() {
        QTest::addColumn<quint64>("flash_size");
        QTest::addColumn<Ranges>("kept");
        QTest::addColumn<Ranges>("erase");

        QTest::newRow("nothing kept: the whole flash")
            << quint64(0x400000) << Ranges{} << Ranges{{0x0, 0x400000, {}}};
        // On a 0x400000-byte flash the gaps around KEPT are 0x0..0x9000, 0xF000..0x20000 (size
        // 0x11000) and 0x21000..0x400000 (size 0x400000 - 0x21000 = 0x3DF000).
        QTest::newRow("nvs and nvs_keys kept")
            << quint64(0x400000) << KEPT
            << Ranges{{0x0, 0x9000, {}}, {0xF000, 0x11000, {}}, {0x21000, 0x3DF000, {}}};
        QTest::newRow("kept range at the start")
            << quint64(0x100000) << Ranges{{0x0, 0x2000, "nvs"}} << Ranges{{0x2000, 0xFE000, {}}};
        QTest::newRow("kept range at the end")
            << quint64(0x100000) << Ranges{{0xFF000, 0x1000, "nvs"}} << Ranges{{0x0, 0xFF000, {}}};
        // The kept range covers 0xFE000..0x102000 and runs past the flash end at 0x100000. The
        // overhang is ignored: no gap follows it, and only 0x0..0xFE000 is erased.
        QTest::newRow("kept range past the end of the flash is clipped")
            << quint64(0x100000) << Ranges{{0xFE000, 0x4000, "nvs"}} << Ranges{{0x0, 0xFE000, {}}};
        // 0x9800 is not on a 0x1000 boundary, so no erase range at all is produced, not even the
        // aligned gaps around it.
        QTest::newRow("unaligned start: refused")
            << quint64(0x400000) << Ranges{{0x9800, 0x6000, "nvs"}} << Ranges{};
        QTest::newRow("unaligned size: refused")
            << quint64(0x400000) << Ranges{{0x9000, 0x5800, "nvs"}} << Ranges{};
        // A flash size of 0x400800 is not a whole number of 0x1000 sectors, so nothing is erased
        // even though nothing is kept.
        QTest::newRow("flash size not whole sectors: refused")
            << quint64(0x400800) << Ranges{} << Ranges{};
    }
    void erases_all_but_kept_ranges() {
        QFETCH(quint64, flash_size);
        QFETCH(Ranges, kept);
        QFETCH(Ranges, erase);
        QCOMPARE(erase_ranges_around(flash_size, kept), erase);
    }
};

QTEST_GUILESS_MAIN(KeptRegionsTest)
#include "test_kept_regions.moc"
