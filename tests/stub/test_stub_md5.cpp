// The stubs' own MD5, built for the host, against Qt's: lengths around the
// padding's edges (55, 56 and 63, 64, 65 bytes), and the bytes fed in pieces
// that cross the 64-byte blocks at every offset.

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>
#include <QTest>

extern "C" {
#include "stub/common/md5.h"
}

namespace {

// Piece sizes cycle and are clamped to what remains, and an empty list feeds everything in one
// call. A 0 in the list makes an empty md5_add call. For zero-length data md5_add is never called,
// so md5_finish alone must give the empty digest.
QByteArray stub_md5(const QByteArray& data, const QList<qsizetype>& pieces) {
    struct md5_context context;
    md5_begin(&context);
    qsizetype at = 0;
    for (qsizetype index = 0; at < data.size(); ++index) {
        const qsizetype piece =
            pieces.isEmpty() ? data.size() : qMin(pieces[index % pieces.size()], data.size() - at);
        md5_add(&context, reinterpret_cast<const uint8_t*>(data.constData()) + at,
                static_cast<uint32_t>(piece));
        at += piece;
    }
    uint8_t digest[16];
    md5_finish(&context, digest);
    return QByteArray(reinterpret_cast<const char*>(digest), 16);
}

}  // namespace

Q_DECLARE_METATYPE(QList<qsizetype>)

class TestStubMd5 : public QObject {
    Q_OBJECT

  private slots:
    void matches_the_host_md5_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<qsizetype>>("pieces");
        // 55 bytes plus the 0x80 byte and the 8-byte length fill one 64-byte block exactly; 56
        // needs a second block. 63, 64 and 65 sit around the block size itself.
        for (int length : {0, 1, 55, 56, 63, 64, 65, 1024 * 1024}) {
            QTest::addRow("%d bytes at once", length) << length << QList<qsizetype>{};
            QTest::addRow("%d bytes in odd pieces", length)
                << length << QList<qsizetype>{1, 63, 7, 65, 0, 200, 13};
        }
        QTest::newRow("1 MiB in 16 KiB blocks") << 1024 * 1024 << QList<qsizetype>{16384};
    }

    void matches_the_host_md5() {
        QFETCH(int, length);
        QFETCH(QList<qsizetype>, pieces);
        // Seeded by the length, so each row's data is repeatable.
        QRandomGenerator random(static_cast<quint32>(length));
        QByteArray data(length, '\0');
        for (char& byte : data)
            byte = static_cast<char>(random.bounded(256));
        QCOMPARE(stub_md5(data, pieces).toHex(),
                 QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    }

    // RFC 1321's own examples, so the test does not rest on Qt alone.
    void matches_the_published_digests() {
        QCOMPARE(stub_md5("", {}).toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(stub_md5("message digest", {}).toHex(),
                 QByteArray("f96b697d7cb7938d525a2f31aaf161d0"));
        // 80 bytes fed in 3-byte pieces, with a 2-byte piece left at the end.
        QCOMPARE(stub_md5("12345678901234567890123456789012345678901234567890123456789012345678"
                          "901234567890",
                          {3})
                     .toHex(),
                 QByteArray("57edf4a22be3c955ac49da2e2107b67a"));
    }
};

QTEST_GUILESS_MAIN(TestStubMd5)
#include "test_stub_md5.moc"
