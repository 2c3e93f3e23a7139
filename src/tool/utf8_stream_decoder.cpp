#include "tool/utf8_stream_decoder.h"

namespace {

// Length of the part of `bytes` that ends on a character boundary, looking
// back over at most three continuation bytes for the last lead byte.
qsizetype complete_length(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;
        }
        const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

}  // namespace

QString Utf8StreamDecoder::decode(QByteArrayView bytes) {
    held_back_.append(bytes);
    const qsizetype complete = complete_length(held_back_);
    const QString text = decoder_.decode(QByteArrayView(held_back_).first(complete));
    held_back_.remove(0, complete);
    return text;
}

QString Utf8StreamDecoder::finish() {
    // Held back is at most one unfinished character: one replacement for it.
    const QString text = held_back_.isEmpty() ? QString() : QString(QChar::ReplacementCharacter);
    held_back_.clear();
    decoder_ = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return text;
}
