#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The first half pseudo-random bytes from `seed`, the second half zeros: half
// compresses away, half does not, as in a typical application image.
std::vector<std::uint8_t> half_random_image(std::size_t size, std::uint32_t seed);
// The same bytes written piece by piece, never all in memory.
bool write_half_random_image(const std::string& path, std::size_t size, std::uint32_t seed);
// Whether the file at `path` holds `expected_path`'s bytes from `offset` on,
// compared piece by piece.
bool file_holds(const std::string& path, std::size_t offset, const std::string& expected_path);

std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string hex(std::uint32_t value);

// A fresh folder under /tmp, removed with everything in it when the object
// goes, also when a benchmark gives up half way.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix);  // throws std::runtime_error
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace bench
