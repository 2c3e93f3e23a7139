/*
 * Runs erase_flash in a fixed order: banner, connect, attach the flash, read its id, erase all of
 * it, then finish the session, all inside run_with_hints.
 */
#include "commands.h"
#include "flash_operations.h"
#include "hints.h"
#include "session.h"

namespace esptool {

void erase_flash(const ConnectOptions& options, std::ostream& out) {
    run_with_hints([&] {
        out << banner_line << std::endl;
        Session session(options, out);
        session.connect();
        session.attach_flash();
        session.flash_jedec_id();
        erase_whole_flash(session, out);
        session.finish();
    });
}

}  // namespace esptool
