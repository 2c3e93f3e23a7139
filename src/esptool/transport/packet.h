#pragma once

#include <QByteArray>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "stub/stub_protocol.h"

namespace esptool {

// The requests our stubs answer too take their values from the stubs' wire
// contract; the RAM download and GET_SECURITY_INFO are the ROM's alone.
namespace opcode {
constexpr std::uint8_t flash_begin = STUB_OP_FLASH_BEGIN;
constexpr std::uint8_t flash_data = STUB_OP_FLASH_DATA;
constexpr std::uint8_t flash_end = STUB_OP_FLASH_END;
constexpr std::uint8_t mem_begin = 0x05;
constexpr std::uint8_t mem_end = 0x06;
constexpr std::uint8_t mem_data = 0x07;
constexpr std::uint8_t sync = STUB_OP_SYNC;
constexpr std::uint8_t write_reg = STUB_OP_WRITE_REG;
constexpr std::uint8_t read_reg = STUB_OP_READ_REG;
constexpr std::uint8_t spi_set_params = STUB_OP_SPI_SET_PARAMS;
constexpr std::uint8_t spi_attach = STUB_OP_SPI_ATTACH;
constexpr std::uint8_t change_baudrate = STUB_OP_CHANGE_BAUDRATE;
constexpr std::uint8_t flash_defl_begin = STUB_OP_FLASH_DEFL_BEGIN;
constexpr std::uint8_t flash_defl_data = STUB_OP_FLASH_DEFL_DATA;
constexpr std::uint8_t flash_defl_end = STUB_OP_FLASH_DEFL_END;
constexpr std::uint8_t spi_flash_md5 = STUB_OP_SPI_FLASH_MD5;
constexpr std::uint8_t read_flash_slow = 0x0E;
constexpr std::uint8_t get_security_info = 0x14;
constexpr std::uint8_t erase_flash = STUB_OP_ERASE_FLASH;
constexpr std::uint8_t erase_region = STUB_OP_ERASE_REGION;
constexpr std::uint8_t read_flash = STUB_OP_READ_FLASH;
constexpr std::uint8_t erase_later = STUB_OP_ERASE_LATER;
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
