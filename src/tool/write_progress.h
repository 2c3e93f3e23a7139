#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// The progress of one write_flash over several files. esptool counts each
// file from 0 to 100 %; this turns those figures into one rise across the
// whole write, each file weighted by its size.
class WriteProgress {
  public:
    struct File {
        quint64 address = 0;
        quint64 size = 0;
    };

    explicit WriteProgress(QList<File> files);

    // The bar's value after `chunk`: never lower than `progress`. A figure
    // whose line names an address inside a file counts for that file; one
    // without (or outside every file) for the current file, and a figure
    // lower than the last one means esptool has gone on to the next file.
    int after(int progress, const QString& chunk);

  private:
    int file_at(quint64 address) const;
    int overall(int figure) const;

    QList<File> files_;
    QList<quint64> before_;  // bytes of the files ahead of each
    quint64 total_ = 0;
    int current_ = 0;
    int last_figure_ = -1;
};
