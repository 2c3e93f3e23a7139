// One progress bar over a write of several files.

#include <QTest>

#include "tool/write_progress.h"

// Lets the data table carry a list of files as a column and `QFETCH` take it back out.
Q_DECLARE_METATYPE(QList<WriteProgress::File>)

namespace {

// A bootloader, a partition table and an app, as an ESP-IDF build lays them out.
const QList<WriteProgress::File> THREE_FILES = {
    {0x1000, 0x6000}, {0x8000, 0x1000}, {0x10000, 0x19000}};  // 24 + 4 + 100 KiB

}  // namespace

class WriteProgressTest : public QObject {
    Q_OBJECT

  private slots:
    // Expected values are rounded down. For the weighted row, 50 % of the 24 KiB bootloader is
    // 12/128 of the bar, 9.4 → 9. Its 100 % is 18.75 → 18. The partition table ends at 28/128 →
    // 21, and 50 % of the app is 78/128 → 60.
    void bar_value_data() {
        QTest::addColumn<QList<WriteProgress::File>>("files");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QList<int>>("values");

        // With a single file the bar is the tool's own figure unchanged.
        QTest::newRow("one file reads as esptool prints it")
            << QList<WriteProgress::File>{{0x10000, 4096}}
            << QStringList{"Writing at 0x00010000... (3 %)\n", "Writing at 0x00011000... (100 %)\n"}
            << QList<int>{3, 100};
        // 24/128 of the bytes are the bootloader's, 28/128 come before the app.
        QTest::newRow("files weighted by size, by their addresses")
            << THREE_FILES
            << QStringList{"Writing at 0x00004000... (50 %)\n",
                           "Writing at 0x00007000... (100 %)\nWrote 24576 bytes at 0x00001000\n",
                           "Writing at 0x00009000... (100 %)\n",
                           "Writing at 0x00010000... (0 %)\n",
                           "Writing at 0x00022000... (50 %)\n",
                           "Writing at 0x00029000... (100 %)\n"}
            << QList<int>{9, 18, 21, 21, 60, 100};
        // "(100 %)" fills the bootloader (18). In "(0 %) (100 %)" the drop to 0 moves on to the
        // table, which then fills (21). "(10 %)" drops again, into the app: 38/128 → 29.
        QTest::newRow("figures without addresses: a drop starts the next file")
            << THREE_FILES << QStringList{"(100 %)", "(0 %) (100 %)", "(10 %)", "(100 %)"}
            << QList<int>{18, 21, 29, 100};
        // Only the last figure in a chunk decides the value, so the bar jumps straight to 100.
        QTest::newRow("several figures in one chunk, \\r between them")
            << THREE_FILES
            << QStringList{"Writing at 0x00001000... (1 %)\rWriting at 0x00007000... (100 %)\r"
                           "Writing at 0x00009000... (100 %)\rWriting at 0x00029000... (100 %)"}
            << QList<int>{100};
        // 60 % of the bootloader, still the current file, is 14.4/128 → 11.
        QTest::newRow("an address outside every file counts for the current one")
            << THREE_FILES
            << QStringList{"Writing at 0x00004000... (50 %)\n", "at 0x00500000 (60 %)\n"}
            << QList<int>{9, 11};
        QTest::newRow("figures above 100 are no progress")
            << THREE_FILES << QStringList{"Writing at 0x00007000... (150 %)\n"} << QList<int>{0};
        // With no bytes to weigh, each file gets half: full first file 50, the drop into the
        // second 50, its end 100.
        QTest::newRow("empty files share the bar evenly")
            << QList<WriteProgress::File>{{0x0, 0}, {0x1000, 0}}
            << QStringList{"(100 %)", "(0 %)", "(100 %)"} << QList<int>{50, 50, 100};
    }
    void bar_value() {
        QFETCH(QList<WriteProgress::File>, files);
        QFETCH(QStringList, chunks);
        QFETCH(QList<int>, values);
        WriteProgress progress(files);
        QList<int> seen;
        // `after` is handed the bar's previous value each time, starting from 0.
        int value = 0;
        for (const QString& chunk : chunks) {
            value = progress.after(value, chunk);
            seen << value;
        }
        QCOMPARE(seen, values);
    }
};

QTEST_GUILESS_MAIN(WriteProgressTest)
#include "test_write_progress.moc"
