/*
 * Retries a file write once when the serial port goes away. write_reconnecting runs the write
 * callback; a first FatalError of category port_lost prints a notice, waits in wait_for_board,
 * calls session.resume() and runs the callback again from its start. wait_for_board closes the
 * port, then tries to reopen it with a pause before each try and a dot for each miss. If every try
 * fails it throws a new error that keeps the lost error's category, context, code and hint. Any
 * other error, or a second loss, propagates unchanged.
 */
#include "esptool/commands/reconnect.h"

#include <chrono>
#include <thread>

namespace esptool {

namespace {

// The write runs at most this many times, so a port lost during the second run is rethrown.
constexpr int file_attempts = 2;
constexpr int reopen_tries = 7;
constexpr auto pause_between_tries = std::chrono::seconds(1);

// Throws `lost`, with what waiting showed, when the board does not return.
void wait_for_board(Session& session, std::ostream& out, const FatalError& lost) {
    // Taken before closing, so it can be compared with the name after reopening and named in the
    // final error.
    const std::string lost_port = session.port_name();
    session.close_port();
    out << "Waiting for the chip to reconnect" << std::flush;
    for (int attempt = 0; attempt < reopen_tries; ++attempt) {
        // The sleep comes before every try, including the first, so the board always gets one
        // pause before a reopen.
        std::this_thread::sleep_for(pause_between_tries);
        try {
            session.reopen_port();
        } catch (const FatalError&) {
            // Not there yet, or a network port whose server is not back.
            out << '.' << std::flush;
            continue;
        }
        out << std::endl;
        if (session.port_name() != lost_port) {
            // The same USB device, enumerated again under another name.
            out << "Serial port " << session.port_name() << std::endl;
        }
        return;
    }
    out << std::endl;
    // The message reports reopen_tries as a count of seconds.
    throw FatalError(lost.message() + "\nThe chip did not come back on " + lost_port + " within " +
                         std::to_string(reopen_tries) +
                         " seconds; the flash now holds a partly written image: write it "
                         "again once the board is connected.",
                     lost.category(), lost.context(), lost.code())
        .with_hint(lost.hint());
}

}  // namespace

void write_reconnecting(Session& session, std::ostream& out,
                        const std::function<void()>& write_file) {
    for (int attempt = 1;; ++attempt) {
        try {
            write_file();
            return;
        } catch (const FatalError& failure) {
            // With file_attempts at 2: attempt 1 losing the port waits and loops; attempt 2 losing
            // it, or any other category, reaches the plain rethrow.
            if (failure.category() != ErrorCategory::port_lost || attempt == file_attempts) {
                throw;
            }
            out << "Lost connection, retrying..." << std::endl;
            wait_for_board(session, out, failure);
        }
        // Reached only after a wait that returned, since a successful write returns from inside
        // the try.
        session.resume();
    }
}

}  // namespace esptool
