#pragma once

#include <QString>

#include "tool/kept_regions.h"

// A piece of a row's file as a file of its own, for esptool to write at the
// piece's address.
struct PieceFile {
    QString path;   // empty on failure
    QString error;  // why, when there is no file
};

// The piece's bytes in a new file under `directory`; the whole file itself
// when the piece is all of it.
PieceFile piece_file(const WritePiece& piece, const QString& directory);
