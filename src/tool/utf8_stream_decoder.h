#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// Decodes a tool's output that arrives in pieces: a character split between
// two pieces comes out whole, invalid bytes become U+FFFD. One per run.
class Utf8StreamDecoder {
  public:
    // The text of `bytes`; an incomplete character at the end is held back
    // for the next piece.
    QString decode(QByteArrayView bytes);
    // What was held back (an unfinished character is U+FFFD), and a fresh
    // start for the next run.
    QString finish();

  private:
    QStringDecoder decoder_{QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom};
    QByteArray held_back_;
};
