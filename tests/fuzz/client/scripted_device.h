#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The simulated chip's headers by path: the engine has files of the same names.
#include "esptool/transport/serial_port.h"
#include "fuzz/fuzz_input.h"
#include "sim/chip_profile.h"
#include "sim/flash_memory.h"
#include "sim/rom_loader.h"
#include "sim/slip.h"

// A chip in download mode whose replies the fuzzer shapes. Every request
// reaches an honest simulated ROM loader, so its flash holds exactly what the
// client sent; then the script (the rest of the fuzzer's input, one choice
// per request) decides what the client hears: the true reply, silence, a
// failure status, damaged or cut frames, noise, repeated or stale replies,
// or a port that goes away.
class ScriptedDevice {
  public:
    struct Md5Request {
        std::uint32_t address;
        std::uint32_t length;
    };

    ScriptedDevice(const vchip::ChipProfile& chip, vchip::FlashMemory& flash, FuzzInput& script);

    // Client to device: whole requests are answered as they complete.
    void receive(const char* data, std::size_t size);
    // Device to client: what is waiting, at most `capacity` bytes.
    std::size_t send(char* buffer, std::size_t capacity);
    void drop_pending() { pending_.clear(); }
    bool unplugged() const { return unplugged_; }

    const vchip::FlashMemory& flash() const { return flash_; }
    const std::vector<Md5Request>& md5_requests() const { return md5_requests_; }
    // The simulated ROM itself refused a flash request (before any shaping).
    bool flash_request_refused() const { return flash_request_refused_; }
    // Some reply was made up or repeated: a client may then have been told,
    // with a well-formed MD5, that the flash holds what it does not.
    bool replies_made_up() const { return replies_made_up_; }

  private:
    void answer(const vchip::Bytes& packet);
    std::uint8_t status_of(const vchip::Bytes& frame) const;
    void queue_frame(const vchip::Bytes& frame);
    void queue_raw(const QByteArray& bytes);

    const vchip::ChipProfile& chip_;
    vchip::FlashMemory& flash_;
    vchip::RomLoader loader_;
    vchip::SlipDecoder decoder_;
    FuzzInput& script_;
    std::string pending_;
    std::vector<vchip::Bytes> last_frames_;
    std::vector<Md5Request> md5_requests_;
    bool flash_request_refused_ = false;
    bool replies_made_up_ = false;
    bool unplugged_ = false;
};

// The engine's serial port, in memory, in front of a ScriptedDevice. When
// nothing is waiting, a read lets its time limit pass at once.
class ScriptedDevicePort : public esptool::SerialPort {
  public:
    ScriptedDevicePort(ScriptedDevice& device, std::string name, std::uint32_t baud)
        : device_(device), name_(std::move(name)), baud_(baud) {}

    const std::string& name() const override { return name_; }
    void set_baud(std::uint32_t baud) override { baud_ = baud; }
    std::uint32_t baud() const override { return baud_; }
    void write(const char* data, std::size_t size) override;
    std::size_t read(char* buffer, std::size_t capacity,
                     esptool::Clock::time_point deadline) override;
    void discard_input() override { device_.drop_pending(); }
    bool has_modem_lines() override { return false; }
    bool set_dtr(bool) override { return false; }
    bool set_rts(bool) override { return false; }
    bool set_dtr_rts(bool, bool) override { return false; }

  private:
    void check_plugged() const;

    ScriptedDevice& device_;
    std::string name_;
    std::uint32_t baud_;
};
