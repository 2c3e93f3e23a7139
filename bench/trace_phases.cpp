/*
 * Splits a chip trace's time among kinds of host-to-chip request. Each request's arrival closes
 * the previous request's share and opens its own. Time before the first flash request is recorded
 * only as that request's timestamp in connect. The last share runs to the final timestamped line,
 * whatever its direction.
 */
#include "trace_phases.h"

#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Opcodes of the ROM loader protocol.
constexpr int kFlashBegin = 0x02;
constexpr int kFlashData = 0x03;
constexpr int kFlashDeflBegin = 0x10;
constexpr int kFlashDeflData = 0x11;
constexpr int kSpiFlashMd5 = 0x13;

bool is_flash_request(int opcode) {
    return opcode == kFlashBegin || opcode == kFlashData || opcode == kFlashDeflBegin ||
           opcode == kFlashDeflData || opcode == kSpiFlashMd5;
}

TracePhases::Share& share_of(TracePhases& phases, int opcode) {
    switch (opcode) {
        case kSpiFlashMd5:
            return phases.md5;
        case kFlashBegin:
        case kFlashDeflBegin:
            return phases.begin;
        case kFlashData:
        case kFlashDeflData:
            return phases.data;
        default:
            return phases.rest;
    }
}

}  // namespace

TracePhases read_trace_phases(const std::string& trace_path) {
    TracePhases phases;
    std::ifstream trace(trace_path);
    std::string line;
    int owner = -1;  // opcode of the request the time since `since` belongs to
    double since = 0;
    double last = 0;
    while (std::getline(trace, line)) {
        // "+12.345678 host>chip 0013..." (direction byte, then the opcode)
        std::istringstream fields(line);
        char plus = 0;
        double at = 0;
        std::string what, packet;
        fields >> plus >> at >> what >> packet;
        if (plus != '+')
            continue;
        // Every timestamped line moves last, including chip>host lines, so the final share reaches
        // the last reply.
        last = at;
        if (what != "host>chip" || packet.size() < 4)
            continue;
        // The opcode is the packet's second hex byte, after the direction byte: "0013..." gives
        // 0x13, SPI_FLASH_MD5.
        const int opcode = std::stoi(packet.substr(2, 2), nullptr, 16);
        // Requests before the first flash request are not counted in any share.
        if (owner < 0) {
            if (!is_flash_request(opcode))
                continue;
            phases.connect = at;
        } else {
            share_of(phases, owner).seconds += at - since;
        }
        ++share_of(phases, opcode).requests;
        owner = opcode;
        since = at;
    }
    if (owner >= 0)
        share_of(phases, owner).seconds += last - since;
    return phases;
}

}  // namespace bench
