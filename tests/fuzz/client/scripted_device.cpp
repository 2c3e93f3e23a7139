/*
 * Stands between the engine's port and an honest simulated ROM loader. Bytes the client writes are
 * SLIP-decoded into requests, each answered by the loader; its true reply frames are then reshaped
 * by one script choice and SLIP-encoded into a pending buffer that reads drain. Before shaping,
 * MD5 requests and loader refusals of flash requests are recorded, and shapes that invent or
 * repeat replies set a flag, so the target knows when flash contents can't be checked. Once
 * unplugged, no further request is answered and port writes and reads throw port_lost.
 */
#include "scripted_device.h"

#include <algorithm>

#include "virtual_time.h"

namespace {

// Requests whose refusal by the ROM means the flash may not hold the data.
bool is_flash_request(std::uint8_t opcode) {
    switch (opcode) {
        case vchip::op::kFlashBegin:
        case vchip::op::kFlashData:
        case vchip::op::kFlashEnd:
        case vchip::op::kFlashDeflBegin:
        case vchip::op::kFlashDeflData:
        case vchip::op::kFlashDeflEnd:
            return true;
        default:
            return false;
    }
}

// Little-endian; the caller makes sure four bytes exist. The top byte is cast before shifting so
// bit 31 stays unsigned.
std::uint32_t le32(const vchip::Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

enum class Shape {
    truthful,
    silent,
    failure_status,
    damaged_byte,
    cut_short,
    noise_first,
    twice,
    stale_first,
    replaced,
    unplugged,
    stray_frame_first,
};
// Must match the Shape count: choice 0x85 (133) gives 133 % 11 = 1, silent.
constexpr int shape_count = 11;

}  // namespace

ScriptedDevice::ScriptedDevice(const vchip::ChipProfile& chip, vchip::FlashMemory& flash,
                               FuzzInput& script)
    : chip_(chip),
      flash_(flash),
      loader_(chip_, flash_, nullptr, vchip::LoaderSettings{}),
      script_(script) {
    loader_.set_line_rate(115200);
}

void ScriptedDevice::receive(const char* data, std::size_t size) {
    // Stops as soon as an answer unplugs the device, so later bytes are never answered.
    for (std::size_t i = 0; i < size && !unplugged_; ++i) {
        if (auto packet = decoder_.feed(static_cast<std::uint8_t>(data[i]))) {
            answer(*packet);
        }
    }
}

// Returns 0 when nothing waits, which read turns into an instant timeout.
std::size_t ScriptedDevice::send(char* buffer, std::size_t capacity) {
    const std::size_t count = std::min(capacity, pending_.size());
    std::copy_n(pending_.data(), count, buffer);
    pending_.erase(0, count);
    return count;
}

std::uint8_t ScriptedDevice::status_of(const vchip::Bytes& frame) const {
    const std::size_t at = frame.size() - static_cast<std::size_t>(chip_.status_bytes());
    // A frame shorter than the 8-byte header plus status counts as a failure (1).
    return frame.size() >= 8 + static_cast<std::size_t>(chip_.status_bytes()) ? frame[at] : 1;
}

void ScriptedDevice::answer(const vchip::Bytes& packet) {
    const vchip::LoaderResponse response = loader_.handle(packet);
    // Packets too short for a header get opcode 0.
    const std::uint8_t opcode = packet.size() >= 8 ? packet[1] : 0;
    if (opcode == vchip::op::kSpiFlashMd5 && packet.size() >= 16) {
        // Address at offset 8, length at 12, recorded before shaping so the target sees exactly
        // what was asked.
        md5_requests_.push_back({le32(packet, 8), le32(packet, 12)});
    }
    for (const vchip::Bytes& frame : response.frames) {
        // Judged on the loader's true frames, so later shaping can't hide a refusal.
        if (is_flash_request(opcode) && status_of(frame) != 0) {
            flash_request_refused_ = true;
        }
    }

    // One byte per request; past the input's end it reads 0, so every later reply is truthful.
    const std::uint8_t choice = script_.byte();
    const Shape shape = choice < 0x80 ? Shape::truthful : static_cast<Shape>(choice % shape_count);
    std::vector<vchip::Bytes> frames = response.frames;
    switch (shape) {
        case Shape::noise_first:
        case Shape::twice:
        case Shape::stale_first:
        case Shape::replaced:
        case Shape::stray_frame_first:
            // These give the client a well-formed reply the loader didn't give for this request.
            replies_made_up_ = true;
            break;
        default:
            break;
    }
    switch (shape) {
        case Shape::truthful:
            break;
        case Shape::silent:
            frames.clear();
            break;
        case Shape::failure_status: {
            const std::uint8_t code = script_.byte();
            for (vchip::Bytes& frame : frames) {
                const std::size_t at =
                    frame.size() - static_cast<std::size_t>(chip_.status_bytes());
                // Marks failure and puts the scripted error code in the next byte.
                frame[at] = 1;
                frame[at + 1] = code;
            }
            break;
        }
        case Shape::damaged_byte: {
            const std::size_t at = script_.u16();
            // The low bit set keeps the mask nonzero, so a byte always changes.
            const std::uint8_t mask = script_.byte() | 1;
            for (vchip::Bytes& frame : frames) {
                if (!frame.empty()) {
                    // An offset of 1000 in a 12-byte frame flips byte 1000 % 12 = 4.
                    frame[at % frame.size()] ^= mask;
                }
            }
            break;
        }
        case Shape::cut_short: {
            const std::size_t length = script_.byte();
            for (vchip::Bytes& frame : frames) {
                // At most 255 bytes; shorter frames keep their size.
                frame.resize(std::min(frame.size(), length));
            }
            break;
        }
        case Shape::noise_first:
            queue_raw(script_.short_bytes());
            break;
        case Shape::twice:
            frames.insert(frames.end(), response.frames.begin(), response.frames.end());
            break;
        case Shape::stale_first:
            // Empty before the first reply, when nothing is prepended.
            frames.insert(frames.begin(), last_frames_.begin(), last_frames_.end());
            break;
        case Shape::replaced:
            frames.clear();
            queue_raw(script_.short_bytes());
            break;
        case Shape::unplugged:
            unplugged_ = true;
            // Returns before queueing or updating last_frames_, so nothing more is ever sent.
            return;
        case Shape::stray_frame_first: {
            const QByteArray stray = script_.short_bytes();
            // Framed, so the client decodes a complete but bogus frame before the true one.
            queue_frame(vchip::Bytes(stray.begin(), stray.end()));
            break;
        }
    }
    for (const vchip::Bytes& frame : frames) {
        queue_frame(frame);
    }
    if (!response.frames.empty()) {
        // Keeps the true reply, not the shaped one; a request with no frames leaves the previous
        // reply.
        last_frames_ = response.frames;
    }
}

void ScriptedDevice::queue_frame(const vchip::Bytes& frame) {
    const vchip::Bytes encoded = vchip::slip_encode(frame);
    pending_.append(encoded.begin(), encoded.end());
}

void ScriptedDevice::queue_raw(const QByteArray& bytes) {
    pending_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void ScriptedDevicePort::check_plugged() const {
    if (device_.unplugged()) {
        throw esptool::FatalError("The device " + name_ + " went away (fuzzed unplug).",
                                  esptool::ErrorCategory::port_lost);
    }
}

void ScriptedDevicePort::write(const char* data, std::size_t size) {
    check_plugged();
    device_.receive(data, size);
}

std::size_t ScriptedDevicePort::read(char* buffer, std::size_t capacity,
                                     esptool::Clock::time_point deadline) {
    check_plugged();
    const std::size_t count = device_.send(buffer, capacity);
    if (count == 0) {
        // Moves the virtual clock to the deadline, so the engine's timeout fires without waiting.
        VirtualTime::skip_to(deadline);
    }
    return count;
}
