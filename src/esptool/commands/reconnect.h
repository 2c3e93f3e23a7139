#pragma once

#include <functional>
#include <ostream>

#include "esptool/loader/session.h"

namespace esptool {

// Runs `write_file`; when the port goes away meanwhile (a USB board that
// reset or was unplugged), does what esptool 4.11 does: "Lost connection,
// retrying...", waits for the board (up to 7 tries to open its port, 1 s
// apart, a dot for each miss), connects again with the flash set up as
// before, and runs `write_file` once more from its start.
void write_reconnecting(Session& session, std::ostream& out,
                        const std::function<void()>& write_file);

}  // namespace esptool
