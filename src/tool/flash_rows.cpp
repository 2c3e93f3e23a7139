/*
 * Reads a chip word's bootloader address from the chip table; unknown words give 0.
 */
#include "tool/flash_rows.h"

#include "tool/chip_facts.h"

quint32 bootloader_address(const QString& chip) {
    const ChipFacts* facts = chip_named_by_word(chip);
    return facts ? facts->bootloader_address : 0;
}
