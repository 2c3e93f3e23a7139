#pragma once

#include <ostream>
#include <streambuf>
#include <string>

// An output stream over a file descriptor that hands each write to the
// kernel as soon as it holds a line feed or a carriage return, so a reader
// of the file sees progress lines while the writer still runs.
class LineFlushingBuffer : public std::streambuf {
  public:
    explicit LineFlushingBuffer(int fd) : fd_(fd) {}
    ~LineFlushingBuffer() override { sync(); }

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

  private:
    bool write_out();

    int fd_;
    std::string pending_;
};

class LineFlushingStream : public std::ostream {
  public:
    explicit LineFlushingStream(int fd) : std::ostream(&buffer_), buffer_(fd) {}

  private:
    LineFlushingBuffer buffer_;
};
