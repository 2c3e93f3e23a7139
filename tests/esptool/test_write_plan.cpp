// The write plan as data: which pieces of an image go with their data and
// which are only erased, and the order they go in.

#include <QTest>

#include "esptool/commands/flash_region.h"
#include "esptool/commands/image_source.h"
#include "esptool/commands/write_plan.h"

using esptool::RunCost;
using esptool::WritePlan;
using esptool::WriteRun;

Q_DECLARE_METATYPE(std::vector<WriteRun>)
Q_DECLARE_METATYPE(std::vector<RunCost>)

namespace {

// An image from a sector map: 'd' a sector of data, 'f' a sector of 0xFF,
// 'h' half a sector of data (the image ends there).
QByteArray image_from(const QString& sectors) {
    QByteArray image;
    for (const QChar kind : sectors) {
        if (kind == 'd') {
            image.append(QByteArray(0x1000, '\x5A'));
        } else if (kind == 'f') {
            image.append(QByteArray(0x1000, '\xFF'));
        } else {
            image.append(QByteArray(0x800, '\x00'));
        }
    }
    return image;
}

QString describe(const std::vector<WriteRun>& runs) {
    QStringList parts;
    for (const WriteRun& run : runs) {
        parts << QString("%1+%2%3")
                     .arg(run.offset, 0, 16)
                     .arg(run.length, 0, 16)
                     .arg(run.send ? "" : " erase");
    }
    return parts.join(", ");
}

}  // namespace

class TestWritePlan : public QObject {
    Q_OBJECT

  private slots:
    void pieces_and_erase_only_runs_data() {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("sectors");
        QTest::addColumn<std::vector<WriteRun>>("runs");  // empty: the whole image
        QTest::addColumn<QString>("expected");
        QTest::newRow("data cut in 16 KiB pieces, on the flash's 16 KiB boundaries")
            << 0xE000u << "dddddddd" << std::vector<WriteRun>{} << "0+2000, 2000+4000, 6000+2000";
        QTest::newRow("0xFF sectors between data are erase-only")
            << 0x10000u << "dffdd" << std::vector<WriteRun>{}
            << "0+1000, 1000+2000 erase, 3000+1000, 4000+1000";
        QTest::newRow("a factory image's fill is one erase-only run")
            << 0x0u << QString("dd") + QString(0x1E, 'f') << std::vector<WriteRun>{}
            << "0+2000, 2000+1e000 erase";
        QTest::newRow("a last part sector of 0xFF padding is sent, never erased only")
            << 0x20000u << "dh" << std::vector<WriteRun>{} << "0+1800";
        QTest::newRow("only the sectors that differ are planned")
            << 0x10000u << "dfdfd" << std::vector<WriteRun>{{0x1000, 0x2000}, {0x4000, 0x1000}}
            << "1000+1000 erase, 2000+1000, 4000+1000";
    }

    void pieces_and_erase_only_runs() {
        QFETCH(quint32, address);
        QFETCH(QString, sectors);
        QFETCH(std::vector<WriteRun>, runs);
        QFETCH(QString, expected);
        const esptool::MemoryImageSource image(image_from(sectors));
        const esptool::FlashRegion region(address, image);
        WritePlan plan = WritePlan::everything(region);
        if (!runs.empty()) {
            plan.runs = runs;
        }
        const WritePlan cut = esptool::cut_into_pieces(plan, region);
        QCOMPARE(describe(cut.runs), expected);
        QCOMPARE(cut.bytes(), plan.bytes());
    }

    // Pieces of 64 KiB; `costs` per piece. The line goes first: the flash
    // has the first piece's erase to do anyway. At 92160 bytes a second and
    // 0.7 ms a page: a random piece takes the line 0.71 s and the flash
    // 0.33 s, a piece of zeros the line nothing and the flash 0.33 s.
    void order_overlaps_line_and_flash_data() {
        QTest::addColumn<std::vector<WriteRun>>("runs");
        QTest::addColumn<std::vector<RunCost>>("costs");
        QTest::addColumn<QString>("expected");
        const RunCost random{0x10000, 256};
        const RunCost zeros{120, 256};
        const auto pieces = [](int count, bool send_last = true) {
            std::vector<WriteRun> runs;
            for (int i = 0; i < count; ++i) {
                runs.push_back(
                    {static_cast<std::uint32_t>(i) * 0x10000, 0x10000, send_last || i + 1 < count});
            }
            return runs;
        };
        QTest::newRow("half random, half zeros: interleaved")
            << pieces(4) << std::vector<RunCost>{random, random, zeros, zeros}
            << "0+10000, 20000+10000, 10000+10000, 30000+10000";
        QTest::newRow("all random: address order")
            << pieces(3) << std::vector<RunCost>{random, random, random}
            << "0+10000, 10000+10000, 20000+10000";
        QTest::newRow("more zeros than random: the zeros left over go last")
            << pieces(6) << std::vector<RunCost>{zeros, zeros, zeros, zeros, random, random}
            << "40000+10000, 0+10000, 50000+10000, 10000+10000, 20000+10000, 30000+10000";
        QTest::newRow("erase-only runs last")
            << pieces(3, false) << std::vector<RunCost>{random, zeros, {}}
            << "0+10000, 10000+10000, 20000+10000 erase";
    }

    void order_overlaps_line_and_flash() {
        QFETCH(std::vector<WriteRun>, runs);
        QFETCH(std::vector<RunCost>, costs);
        QFETCH(QString, expected);
        WritePlan plan;
        plan.runs = runs;
        const WritePlan ordered = esptool::order_for_overlap(plan, costs, {});
        QCOMPARE(describe(ordered.runs), expected);
    }
};

QTEST_GUILESS_MAIN(TestWritePlan)
#include "test_write_plan.moc"
