// Placeholder bodies so that the window can build against the interfaces
// while they are written; each helper's branch replaces its own part.
#include "tool/build_import.h"
#include "tool/flash_row_checks.h"
#include "tool/flash_rows.h"

quint32 bootloader_address(const QString& chip) {
    return chip == "esp32" || chip == "esp32s2" ? 0x1000 : 0;
}

ImportOutcome import_build(const QString& path, const QString&) {
    return {std::nullopt, path + ": importing builds is not written yet"};
}

QStringList check_flash_rows(const FlashRows&, const QString&, std::optional<quint64>) {
    return {};
}
