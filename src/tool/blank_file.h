#pragma once

#include <QString>
#include <QtGlobal>

// A file of 0xFF bytes: what a job writes to return a region to its
// erased state with esptool's write_flash, which takes only files.
struct BlankFile {
    QString path;   // empty when it could not be made
    QString error;  // why not
};

// `size` bytes of 0xFF in the user's cache folder, made once per size and
// reused; private to the user, so nobody else can change what is written.
BlankFile blank_file(quint32 size);
