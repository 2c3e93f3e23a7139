#pragma once

#include <functional>
#include <ostream>

#include "esptool/loader/connect_options.h"
#include "esptool/loader/session.h"

namespace esptool {

// What every command that talks to a chip does around its own work, as
// esptool does: the banner, connecting, the flash attached and its id read;
// after the work, the --after action.
void with_chip(const ConnectOptions& options, std::ostream& out,
               const std::function<void(Session&)>& work);

}  // namespace esptool
