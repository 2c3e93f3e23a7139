// Save as one image…: the files to be written merged by esptool's merge_bin
// into one image the person keeps.

#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "tool/run_plan.h"
#include "window/flasher_window.h"

void FlasherWindow::save_as_one_image() {
    if (_process_busy()) {
        _seams.prompts->inform(this, "Busy", "A task is already running.");
        return;
    }
    const std::optional<PlannedFiles> files = _planned_files();
    if (!files) {
        return;
    }
    const QString output = _seams.prompts->save_file(this, "Save as one image", "merged.bin",
                                                     "Binary files (*.bin);;All files (*.*)");
    if (output.isEmpty()) {
        return;
    }
    if (files->rows.size() != files->images.size()) {
        _seams.prompts->warn(this, "Address", "Flash address must be hex like 0x0 or 0x10000.");
        return;
    }
    _start_run(std::make_unique<Run>(merge_plan(_run_form(), output, files->rows)));
}
