#pragma once

#include <string>

namespace bench {

// Where a run's time went, from the simulated chip's trace: each request
// owns the time from its arrival to the next request's arrival (the chip's
// work, both directions on the line and the program's turnaround).
struct TracePhases {
    struct Share {
        int requests = 0;
        double seconds = 0;
    };
    double connect = 0;  // chip start to the first flash request: reset, sync, detection, baud
    Share md5;           // SPI_FLASH_MD5
    Share begin;         // flash begin, with its erase
    Share data;          // data blocks
    Share rest;          // everything after the first flash request that is none of those
};

// Empty phases when the trace cannot be read.
TracePhases read_trace_phases(const std::string& trace_path);

}  // namespace bench
