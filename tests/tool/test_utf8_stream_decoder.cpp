// Tool output decoded as it arrives in pieces: every way of cutting the
// bytes gives the same text, and what is left unfinished is replaced.

#include <QTest>

#include "tool/utf8_stream_decoder.h"

class Utf8StreamDecoderTest : public QObject {
    Q_OBJECT

  private slots:
    // Each row pairs raw bytes with the one text every split of them must decode to.
    void any_cut_gives_the_same_text_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QChar replacement(0xFFFD);
        QTest::newRow("ASCII") << QByteArray("Writing at 0x00010000... (37 %)\n")
                               << "Writing at 0x00010000... (37 %)\n";
        QTest::newRow("two-byte character") << QByteArray("/home/j\xC3\xBCrgen/app.bin")
                                            << QString::fromUtf8("/home/j\xC3\xBCrgen/app.bin");
        QTest::newRow("three and four bytes") << QByteArray("\xE2\x82\xAC \xF0\x9F\x98\x80")
                                              << QString::fromUtf8("€ \xF0\x9F\x98\x80");
        QTest::newRow("byte-order mark kept")
            << QByteArray("\xEF\xBB\xBFok") << QChar(0xFEFF) + QString("ok");
        // 0xFF never occurs in UTF-8, so it becomes one replacement character and decoding resumes
        // at "b".
        QTest::newRow("invalid byte") << QByteArray(
                                             "a\xFF"
                                             "b")
                                      << "a" + QString(replacement) + "b";
        // Two bytes of a three-byte sequence are still pending at the end; `finish()` turns them
        // into a single replacement character.
        QTest::newRow("unfinished at the end")
            << QByteArray("done \xE2\x82") << "done " + QString(replacement);
    }

    void any_cut_gives_the_same_text() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        Utf8StreamDecoder decoder;  // one for every cut: finish() starts afresh
        // `cut` runs from 0 to `size` inclusive, so an empty first piece and an empty second piece
        // are both tried; for "€" a cut after two bytes leaves E2 82 pending until AC arrives.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            QString decoded = decoder.decode(bytes.first(cut));
            decoded += decoder.decode(bytes.sliced(cut));
            decoded += decoder.finish();
            QCOMPARE(decoded, text);
        }
        // One byte per call splits every multi-byte character across calls, reusing the decoder
        // after the last `finish()`.
        QString byte_by_byte;
        for (const char byte : bytes) {
            byte_by_byte += decoder.decode(QByteArrayView(&byte, 1));
        }
        byte_by_byte += decoder.finish();
        QCOMPARE(byte_by_byte, text);
    }
};

QTEST_GUILESS_MAIN(Utf8StreamDecoderTest)
#include "test_utf8_stream_decoder.moc"
