/* Calling a function of the chip's ROM by its address (chip_constants.h). */
#pragma once

#include <stdint.h>

#define ROM_CALL(type, address) ((type)(uintptr_t)(address))
