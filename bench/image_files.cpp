/*
 * Helpers the benchmarks share for building test images, writing, reading and comparing files,
 * formatting offsets, and holding a scratch folder that is removed along with its owner. Both
 * image makers draw one Mersenne Twister value per byte of the first half only, so for the same
 * size and seed they give the same bytes.
 */
#include "image_files.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace bench {

std::vector<std::uint8_t> half_random_image(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> image(size, 0);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < size / 2; ++i)
        image[i] = static_cast<std::uint8_t>(random());
    return image;
}

bool write_half_random_image(const std::string& path, std::size_t size, std::uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(seed);
    std::vector<char> piece(1 << 16);
    // Pieces of 64 KiB keep memory flat: a 16 MiB image is 256 pieces, the first 128 of them
    // random; the loop stops early once the stream fails.
    for (std::size_t at = 0; at < size && out; at += piece.size()) {
        const std::size_t length = std::min(piece.size(), size - at);
        for (std::size_t i = 0; i < length; ++i)
            piece[i] = at + i < size / 2 ? static_cast<char>(random()) : 0;
        out.write(piece.data(), static_cast<std::streamsize>(length));
    }
    return static_cast<bool>(out);
}

bool file_holds(const std::string& path, std::size_t offset, const std::string& expected_path) {
    std::ifstream actual(path, std::ios::binary), expected(expected_path, std::ios::binary);
    actual.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> want(1 << 16), got(1 << 16);
    // The expected file drives the loop; each piece must match in length and in bytes, so a file
    // shorter than offset plus the expected size fails.
    while (expected) {
        expected.read(want.data(), static_cast<std::streamsize>(want.size()));
        const auto length = expected.gcount();
        actual.read(got.data(), length);
        if (actual.gcount() != length ||
            !std::equal(want.begin(), want.begin() + length, got.begin()))
            return false;
    }
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string hex(std::uint32_t value) {
    char text[16];
    // 0x10000 gives "0x10000"; 16 characters hold any 32-bit value with its prefix.
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + ".XXXXXX";
    if (!::mkdtemp(name.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = name;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Errors are ignored so the destructor cannot throw while a failure unwinds.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace bench
