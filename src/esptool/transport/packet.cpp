/*
 * Builds and parses the loader's unescaped packets. A request is a zero direction byte, the
 * opcode, a two-byte little-endian length, a four-byte checksum word and the data. A reply is
 * recognised by direction 1 and an 8-byte header. Every multi-byte field goes through words() and
 * word_at(), both little-endian.
 */
#include "esptool/transport/packet.h"

namespace esptool {

// Bytes 0x01, 0x02 give 0xEF ^ 0x01 ^ 0x02 = 0xEC; empty data gives 0xEF.
std::uint8_t data_checksum(const char* data, std::size_t size) {
    std::uint8_t sum = 0xEF;
    for (std::size_t i = 0; i < size; ++i) {
        sum ^= static_cast<std::uint8_t>(data[i]);
    }
    return sum;
}

// 0x12345678 becomes the bytes 78 56 34 12.
QByteArray words(std::initializer_list<std::uint32_t> values) {
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(values.size() * 4));
    for (std::uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.append(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    return bytes;
}

// Bytes offset to offset+3 must exist; 78 56 34 12 reads back as 0x12345678.
std::uint32_t word_at(const QByteArray& bytes, qsizetype offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(offset + i));
    }
    return value;
}

QByteArray command_packet(std::uint8_t op, const QByteArray& data, std::uint32_t checksum) {
    QByteArray packet;
    packet.reserve(8 + data.size());
    packet.append('\0');
    packet.append(static_cast<char>(op));
    packet.append(static_cast<char>(data.size() & 0xFF));
    packet.append(static_cast<char>((data.size() >> 8) & 0xFF));
    packet.append(words({checksum}));
    packet.append(data);
    return packet;
}

QByteArray data_payload(const QByteArray& block, std::uint32_t sequence) {
    QByteArray payload = words({static_cast<std::uint32_t>(block.size()), sequence, 0, 0});
    payload.append(block);
    return payload;
}

// The declared length must match the bytes after the header: a 10-byte frame must declare 2.
bool looks_like_response(const QByteArray& frame) {
    if (frame.size() < 8 || frame.at(0) != 1) {
        return false;
    }
    const qsizetype length =
        static_cast<std::uint8_t>(frame.at(2)) | (static_cast<std::uint8_t>(frame.at(3)) << 8);
    return length == frame.size() - 8;
}

// Unlike looks_like_response(), this does not compare the length field; data is everything after
// the header.
std::optional<Response> parse_response(const QByteArray& frame) {
    if (frame.size() < 8 || frame.at(0) != 1) {
        return std::nullopt;
    }
    Response response;
    response.op = static_cast<std::uint8_t>(frame.at(1));
    response.value = word_at(frame, 4);
    response.data = frame.mid(8);
    return response;
}

}  // namespace esptool
