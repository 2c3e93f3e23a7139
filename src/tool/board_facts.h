#pragma once

#include <QString>
#include <QStringList>

// The lines of flash_id's and get_security_info's output that say what the
// board is: chip and revision, features, crystal, MAC, flash id and size,
// and its security state, each once, in the order esptool printed them;
// last, whether Secure Download Mode is on, where that is known.
QStringList board_facts(const QString& output);
