#pragma once

#include <QByteArray>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace esptool {

namespace opcode {
constexpr std::uint8_t flash_begin = 0x02;
constexpr std::uint8_t flash_data = 0x03;
constexpr std::uint8_t flash_end = 0x04;
constexpr std::uint8_t mem_begin = 0x05;
constexpr std::uint8_t mem_end = 0x06;
constexpr std::uint8_t mem_data = 0x07;
constexpr std::uint8_t sync = 0x08;
constexpr std::uint8_t write_reg = 0x09;
constexpr std::uint8_t read_reg = 0x0A;
constexpr std::uint8_t spi_set_params = 0x0B;
constexpr std::uint8_t spi_attach = 0x0D;
constexpr std::uint8_t change_baudrate = 0x0F;
constexpr std::uint8_t flash_defl_begin = 0x10;
constexpr std::uint8_t flash_defl_data = 0x11;
constexpr std::uint8_t flash_defl_end = 0x12;
constexpr std::uint8_t spi_flash_md5 = 0x13;
constexpr std::uint8_t get_security_info = 0x14;
constexpr std::uint8_t erase_flash = 0xD0;
constexpr std::uint8_t erase_region = 0xD1;
constexpr std::uint8_t read_flash = 0xD2;
}  // namespace opcode

// XOR of the data bytes, seeded with 0xEF (only the *_DATA commands use it).
std::uint8_t data_checksum(const char* data, std::size_t size);

// Little-endian 32-bit words, the form of every command's parameters.
QByteArray words(std::initializer_list<std::uint32_t> values);
std::uint32_t word_at(const QByteArray& bytes, qsizetype offset);

// The unescaped request: direction 0, opcode, length, checksum, data.
QByteArray command_packet(std::uint8_t op, const QByteArray& data, std::uint32_t checksum = 0);

// The payload of MEM/FLASH/FLASH_DEFL_DATA: length, sequence, 0, 0, data.
QByteArray data_payload(const QByteArray& block, std::uint32_t sequence);

struct Response {
    std::uint8_t op = 0;
    std::uint32_t value = 0;
    QByteArray data;  // result bytes followed by the status bytes
};

// A response frame: direction 1 and at least the 8-byte header. The data is
// what follows the header (the length field is only a plausibility check).
std::optional<Response> parse_response(const QByteArray& frame);
bool looks_like_response(const QByteArray& frame);

}  // namespace esptool
