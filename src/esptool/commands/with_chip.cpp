/*
 * Wraps a command's work: banner, connect, flash attach and JEDEC id read before; finish after,
 * skipped if work throws.
 */
#include "esptool/commands/with_chip.h"

#include "esptool/commands/commands.h"

namespace esptool {

void with_chip(const ConnectOptions& options, std::ostream& out,
               const std::function<void(Session&)>& work) {
    out << banner_line << std::endl;
    Session session(options, out);
    session.connect();
    session.attach_flash();
    session.flash_jedec_id();
    work(session);
    session.finish();
}

}  // namespace esptool
