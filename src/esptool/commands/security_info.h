#pragma once

#include <ostream>

#include "esptool/loader/chips.h"
#include "esptool/loader/rom_loader.h"

namespace esptool {

// esptool 4.11's "Security Information" report of what `chip` answered.
void print_security_info(const ChipInfo& chip, const SecurityInfo& info, std::ostream& out);

}  // namespace esptool
