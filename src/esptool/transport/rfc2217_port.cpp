// The RFC 2217 client is gensio's "telnet(rfc2217)" stream over TCP: telnet
// negotiation, IAC escaping and the com-port commands are the library's. This
// file makes it blocking with time limits and turns its errors into messages
// that say what to do. gensio's own synchronous mode (gensio_set_sync) is not
// used: it reads the socket only inside gensio_read_s, so the server's
// confirmations of baud rate and modem lines never arrive while a blocking
// serial call waits for them. Instead incoming data is kept here and the
// library's waiter does the blocking.

#include "esptool/transport/rfc2217_port.h"

#include <gensio/gensio.h>
#include <gensio/gensio_err.h>
#include <gensio/gensio_os_funcs_public.h>
#include <gensio/sergensio.h>

#include <signal.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>

namespace esptool {

namespace {

// The limit covers a whole write call, not each chunk the stream accepts.
constexpr auto write_time_limit = std::chrono::seconds(10);
// Received bytes held for the reader; beyond this the socket is left unread
// until the reader catches up.
constexpr std::size_t input_limit = 1 << 20;
// RFC 2217: COM-PORT-OPTION subnegotiation, SET-CONTROL and its values.
constexpr unsigned char telnet_iac = 255, telnet_sb = 250, telnet_se = 240;
// None of these bytes is 255, which lets send_unconfirmed_control write them below the telnet
// layer without IAC doubling.
constexpr unsigned char com_port_option = 44, set_control = 5;
constexpr unsigned char control_dtr_on = 8, control_dtr_off = 9;
constexpr unsigned char control_rts_on = 11, control_rts_off = 12;

// Negative durations become zero, so a deadline already past turns into a zero wait instead of a
// negative gensio_time; 1500 ms becomes {1, 500000000}.
gensio_time to_gensio_time(Clock::duration duration) {
    duration = std::max(duration, Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return gensio_time{seconds.count(), static_cast<std::int32_t>(nanoseconds.count())};
}

// Drops all gensio log output; failures reach this code as return values and become FatalErrors
// instead.
void discard_log(gensio_os_funcs*, gensio_log_levels, const char*, va_list) {}

// One handler for the process; single-threaded use needs no wake signal.
gensio_os_funcs* os_handler() {
    static gensio_os_funcs* handler = nullptr;
    static int error = GE_NOERR;
    static std::once_flag once;
    // The handler and its start-up error are set once per process; the error is kept, so every
    // later call throws the same FatalError.
    std::call_once(once, [] {
        // gensio sends without MSG_NOSIGNAL: a server gone mid-write must be
        // an error to report, not a signal that ends the process.
        ::signal(SIGPIPE, SIG_IGN);
        error = gensio_default_os_hnd(0, &handler);
        if (error == GE_NOERR) {
            gensio_os_funcs_set_vlog(handler, discard_log);
        }
    });
    if (error != GE_NOERR) {
        throw FatalError(std::string("Could not start the network layer for RFC 2217 ports (") +
                             gensio_err_to_str(error) + ").",
                         ErrorCategory::unsupported);
    }
    return handler;
}

// "3", "1.5": the time limit as a person would write it.
std::string seconds_text(std::chrono::milliseconds duration) {
    // Rounds to the nearest tenth: 3000 ms gives 30 and "3", 1450 ms gives 15 and "1.5", 1449 ms
    // gives 14 and "1.4".
    const auto tenths = (duration.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
}

// The URL with one more option: "?name" or "&name".
std::string with_option(const std::string& url, const std::string& option) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + option;
}

// Maps the gensio error from creating or opening the stream to a message with a hint. The
// FatalError is returned, not thrown, so callers write "throw connect_failure(...)". Name errors
// are split into an unknown name and a lookup that could not be done.
FatalError connect_failure(const Rfc2217Address& address, int error) {
    const std::string start = "Could not connect to " + address.text + ": ";
    const std::string where = "host " + address.host + ", port " + std::to_string(address.port);
    switch (error) {
        case GE_CONNREFUSE:
            return FatalError(start + "the connection was refused.")
                .with_hint("is ser2net (or another RFC 2217 server) running on " + address.host +
                           ", and does its configuration serve port " +
                           std::to_string(address.port) + "?");
        case GE_NOTFOUND:
        case GE_UNKNOWN_NAME_ERROR:
        case GE_NAME_ERROR:
        case GE_NAME_INVALID:
            return FatalError(start + "the host name '" + address.host + "' is unknown.")
                .with_hint("check the name, or give the server's IP address.");
        case GE_NAME_SERVER_FAILURE:
        case GE_NAME_NET_NOT_UP:
            return FatalError(start + "the host name '" + address.host +
                              "' could not be looked up (" + gensio_err_to_str(error) + ").")
                .with_hint("check the network connection, or give the server's IP address.");
        case GE_TIMEDOUT:
            return FatalError(start + "no answer from " + where + " within " +
                              seconds_text(address.network_timeout) + " s.")
                .with_hint(
                    "check that the machine is reachable, that no firewall blocks the port and "
                    "that an RFC 2217 server (ser2net with telnet(rfc2217)) serves it; to wait "
                    "longer, use " +
                    with_option(address.text, "timeout=10") + ".");
        case GE_REMCLOSE:
            return FatalError(start + "the server closed the connection at once (" + where + ").")
                .with_hint(
                    "another client may be using this board, or the server cannot open its "
                    "serial device; check the server's log.");
        default:
            return FatalError(start + gensio_err_to_str(error) + " (" + where + ").")
                .with_hint("check that the machine is reachable and that ser2net runs there.");
    }
}

// SerialPort over a gensio telnet(rfc2217) stream. on_event fills input_ and records a lost link,
// but gensio calls it only while this object runs the library through gensio_os_funcs_wait or
// service, so read and write drive the loop themselves. Line settings block through blocking_.
// connect must succeed before any other member is used; open_rfc2217_port calls connect and then
// configure.
class Rfc2217Port : public SerialPort {
  public:
    explicit Rfc2217Port(Rfc2217Address address)
        : address_(std::move(address)), os_(os_handler()) {}

    // Freed in reverse order of creation: the blocking wrapper before the stream it wraps, and the
    // stream, closed within the network timeout, before the waiter that close_within waits on.
    // Each step is skipped when its pointer is still null, because connect may have thrown part
    // way.
    ~Rfc2217Port() override {
        if (blocking_ != nullptr) {
            sergensio_b_free(blocking_);
        }
        if (io_ != nullptr) {
            close_within(address_.network_timeout);
            gensio_free(io_);
        }
        if (waiter_ != nullptr) {
            gensio_os_funcs_free_waiter(os_, waiter_);
        }
    }

    // On a throw, fields already set are released by the destructor when open_rfc2217_port's
    // unique_ptr goes out of scope.
    void connect() {
        waiter_ = gensio_os_funcs_alloc_waiter(os_);
        if (waiter_ == nullptr) {
            throw FatalError("Out of memory while connecting to " + address_.text + ".");
        }
        // nodelay: the loader waits for a reply after every short request.
        const std::string stream = "telnet(rfc2217),tcp(nodelay)," + bracketed_host() + "," +
                                   std::to_string(address_.port);
        // on_event receives this pointer as user data, so the object must stay at one address; it
        // lives on the heap.
        int error = str_to_gensio(stream.c_str(), os_, on_event, this, &io_);
        if (error != GE_NOERR) {
            // Reset so the destructor does not try to close or free a stream that was never made.
            io_ = nullptr;
            throw connect_failure(address_, error);
        }
        // open_within waits on waiter_, which is why the waiter is allocated first.
        error = open_within(address_.network_timeout);
        if (error != GE_NOERR) {
            throw connect_failure(address_, error);
        }
        serial_ = gensio_to_sergensio(io_);
        // A stream without a serial side is reported as GE_NOTSUP in the same message as a failed
        // allocation.
        error = serial_ == nullptr ? GE_NOTSUP : sergensio_b_alloc(serial_, os_, &blocking_);
        if (error != GE_NOERR) {
            throw FatalError("Could not use " + address_.text + " as a serial port (" +
                             gensio_err_to_str(error) + ").");
        }
        // Reading starts only once the stream is open and blocking_ exists, so bytes arrive in
        // input_ only from this point.
        gensio_set_read_callback_enable(io_, true);
    }

    // The baud is set first, then data size, parity and stop bits for 8N1; each call waits for the
    // server to confirm.
    void configure(std::uint32_t baud) {
        set_baud(baud);
        confirm_setting("data size", sergensio_datasize_b_timeout, 8);
        confirm_setting("parity", sergensio_parity_b_timeout, SERGENSIO_PARITY_NONE);
        confirm_setting("stop bits", sergensio_stopbits_b_timeout, 1);
    }

    const std::string& name() const override { return address_.text; }
    std::uint32_t baud() const override { return baud_; }

    void set_baud(std::uint32_t baud) override {
        int value = static_cast<int>(baud);
        gensio_time limit = to_gensio_time(address_.network_timeout);
        // value goes in as the requested rate and comes back as the rate the server reports.
        const int error = sergensio_baud_b_timeout(blocking_, &value, &limit);
        if (error == GE_TIMEDOUT) {
            throw FatalError("The server behind " + address_.text +
                             " did not confirm the baud rate " + std::to_string(baud) + ".");
        }
        if (error != GE_NOERR) {
            throw_lost(error);
        }
        // If the server answers with a different rate than requested, this throws instead of
        // carrying on at the wrong speed.
        if (value != static_cast<int>(baud)) {
            throw FatalError("The server behind " + address_.text + " set " +
                             std::to_string(value) + " baud instead of " + std::to_string(baud) +
                             ". Try a lower or a standard baud rate.");
        }
        baud_ = baud;
    }

    void write(const char* data, std::size_t size) override {
        const auto deadline = Clock::now() + write_time_limit;
        while (size > 0) {
            throw_if_lost();
            gensiods accepted = 0;
            const int error = gensio_write(io_, &accepted, data, size, nullptr);
            if (error != GE_NOERR) {
                throw_lost(error);
            }
            data += accepted;
            // The clamp keeps size from wrapping if accepted ever exceeds what was offered.
            size -= std::min<std::size_t>(accepted, size);
            if (size == 0) {
                break;
            }
            if (Clock::now() >= deadline) {
                throw FatalError(
                    "Writing to " + address_.text + " timed out: the server does not accept data.",
                    ErrorCategory::no_reply);
            }
            // The write-ready callback is on only during the wait. on_event switches it off when
            // it fires, and the line after the wait switches it off if the wait ended by deadline
            // instead.
            gensio_set_write_callback_enable(io_, true);
            wait_until(deadline);
            gensio_set_write_callback_enable(io_, false);
        }
    }

    // Buffered bytes are returned at once; only an empty buffer waits, and 0 means the deadline
    // passed. A lost link is reported only when the buffer is empty, so bytes received before the
    // loss are still delivered.
    std::size_t read(char* buffer, std::size_t capacity, Clock::time_point deadline) override {
        while (input_.empty()) {
            throw_if_lost();
            if (Clock::now() >= deadline) {
                return 0;
            }
            wait_until(deadline);
        }
        const std::size_t count = std::min(capacity, input_.size());
        std::copy_n(input_.begin(), count, buffer);
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(count));
        // Reading pauses at 1 << 20 = 1048576 bytes and resumes only below 524288, so it does not
        // switch on and off with every small read.
        if (reading_paused_ && input_.size() < input_limit / 2) {
            reading_paused_ = false;
            gensio_set_read_callback_enable(io_, true);
        }
        return count;
    }

    void discard_input() override {
        // The server drops what it holds for us; then drop what already
        // arrived, letting the library take in what is on its way first.
        sergensio_flush(serial_, SERGENSIO_FLUSH_RCV_BUFFER);
        // A zero limit makes the service call handle pending events without blocking.
        gensio_time none{0, 0};
        gensio_os_funcs_service(os_, &none);
        input_.clear();
        if (reading_paused_) {
            reading_paused_ = false;
            gensio_set_read_callback_enable(io_, true);
        }
        // Reports a loss noticed while the pending events were serviced.
        throw_if_lost();
    }

    // The lines are the server's; whether its device has them shows only
    // when a change goes unconfirmed.
    bool has_modem_lines() override { return true; }

    // Always returns true; failures throw rather than return false.
    bool set_dtr(bool asserted) override {
        if (address_.ignore_set_control) {
            send_unconfirmed_control(asserted ? control_dtr_on : control_dtr_off);
        } else {
            set_line("DTR", sergensio_dtr_b_timeout,
                     asserted ? SERGENSIO_DTR_ON : SERGENSIO_DTR_OFF);
        }
        return true;
    }

    bool set_rts(bool asserted) override {
        if (address_.ignore_set_control) {
            send_unconfirmed_control(asserted ? control_rts_on : control_rts_off);
        } else {
            set_line("RTS", sergensio_rts_b_timeout,
                     asserted ? SERGENSIO_RTS_ON : SERGENSIO_RTS_OFF);
        }
        return true;
    }

    // RFC 2217 sets one line per command; DTR first, as the resets expect.
    bool set_dtr_rts(bool dtr, bool rts) override {
        // Each line is its own command, so for a moment only DTR has changed.
        set_dtr(dtr);
        set_rts(rts);
        return true;
    }

  private:
    using BlockingCommand = int (*)(sergensio_b*, int*, gensio_time*);

    // The parser has already stripped the brackets, so a host containing ':' is IPv6; it gets
    // gensio's "ipv6," prefix, e.g. "::1" becomes "ipv6,::1".
    std::string bracketed_host() const {
        return address_.host.find(':') != std::string::npos ? "ipv6," + address_.host
                                                            : address_.host;
    }

    // confirm is one of the blocking DTR or RTS calls, and state is its SERGENSIO_* value. A
    // timeout throws a hint that suggests ign_set_control.
    void set_line(const char* line, BlockingCommand confirm, unsigned int state) {
        int value = static_cast<int>(state);
        gensio_time limit = to_gensio_time(address_.network_timeout);
        const int error = confirm(blocking_, &value, &limit);
        if (error == GE_TIMEDOUT) {
            throw FatalError("The server behind " + address_.text +
                             " did not confirm the change of " + line + " within " +
                             seconds_text(address_.network_timeout) +
                             " s: its serial device probably has no modem lines (DTR/RTS).")
                .with_hint("add ?ign_set_control to the port (" +
                           with_option(address_.text, "ign_set_control") +
                           ") to carry on without confirmation; then reset the board into "
                           "download mode by hand if its reset lines are not wired.");
        }
        if (error != GE_NOERR) {
            throw_lost(error);
        }
    }

    // gensio has no way to send SET-CONTROL without awaiting the answer, and
    // an unanswered request holds back the answers to every later one (the
    // baud rate change would then never be confirmed). So the command goes
    // straight to the TCP stream under the telnet layer; it holds no IAC
    // byte to escape, and leaves at once, before any pause of the reset.
    void send_unconfirmed_control(unsigned char value) {
        // Seven bytes: IAC SB, COM-PORT-OPTION, SET-CONTROL, the value, IAC SE.
        const unsigned char command[] = {telnet_iac, telnet_sb,  com_port_option, set_control,
                                         value,      telnet_iac, telnet_se};
        // Child 1 of the telnet stream is used as the TCP layer; if there is none, the GE_NOTSUP
        // below ends as a lost-link error.
        gensio* tcp = gensio_get_child(io_, 1);
        const auto deadline = Clock::now() + address_.network_timeout;
        gensiods sent = 0;
        while (sent < sizeof command) {
            throw_if_lost();
            gensiods accepted = 0;
            const int error = tcp == nullptr ? GE_NOTSUP
                                             : gensio_write(tcp, &accepted, command + sent,
                                                            sizeof command - sent, nullptr);
            if (error != GE_NOERR) {
                throw_lost(error);
            }
            sent += accepted;
            if (sent < sizeof command) {
                if (Clock::now() >= deadline) {
                    throw FatalError("Writing to " + address_.text +
                                         " timed out: the server does not accept data.",
                                     ErrorCategory::no_reply);
                }
                // Between partial writes the library runs for up to 1 ms so the socket can drain,
                // until the network timeout passes.
                gensio_time slice{0, 1'000'000};
                gensio_os_funcs_service(os_, &slice);
            }
        }
    }

    // value is passed in and the server's reply is not compared, unlike set_baud; only a timeout
    // or an error throws.
    template <typename Setter>
    void confirm_setting(const char* what, Setter setter, int wanted) {
        int value = wanted;
        gensio_time limit = to_gensio_time(address_.network_timeout);
        const int error = setter(blocking_, &value, &limit);
        if (error == GE_TIMEDOUT) {
            throw FatalError("The server behind " + address_.text + " did not confirm the " + what +
                             " setting.");
        }
        if (error != GE_NOERR) {
            throw_lost(error);
        }
    }

    // An error on READ records the loss and stops reading, so the next throw_if_lost reports it.
    // Each handled event wakes waiter_, so wait_until returns as soon as there is something to act
    // on.
    static int on_event(gensio*, void* data, int event, int error, unsigned char* buffer,
                        gensiods* length, const char* const*) {
        auto* port = static_cast<Rfc2217Port*>(data);
        switch (event) {
            case GENSIO_EVENT_READ:
                if (error != GE_NOERR) {
                    port->lost_error_ = error;
                    gensio_set_read_callback_enable(port->io_, false);
                } else {
                    // *length is left unchanged, so gensio treats the whole buffer as taken.
                    port->input_.insert(port->input_.end(), buffer, buffer + *length);
                    // The buffer can pass the limit by up to one incoming chunk before reading
                    // stops.
                    if (port->input_.size() >= input_limit) {
                        port->reading_paused_ = true;
                        gensio_set_read_callback_enable(port->io_, false);
                    }
                }
                gensio_os_funcs_wake(port->os_, port->waiter_);
                return GE_NOERR;
            case GENSIO_EVENT_WRITE_READY:
                gensio_set_write_callback_enable(port->io_, false);
                gensio_os_funcs_wake(port->os_, port->waiter_);
                return GE_NOERR;
            // Returning GE_NOTSUP tells gensio the event is not handled here.
            default:
                // Modem and line state reports need no action here.
                return GE_NOTSUP;
        }
    }

    // Runs the library until something arrives, the socket takes data, or
    // `deadline` passes.
    void wait_until(Clock::time_point deadline) {
        // The wait returns on a wake or at the limit, and its result is ignored; each caller
        // checks its own condition again. A past deadline gives a zero wait.
        gensio_time limit = to_gensio_time(deadline - Clock::now());
        gensio_os_funcs_wait(os_, waiter_, 1, &limit);
    }

    void throw_if_lost() {
        if (lost_error_ != GE_NOERR) {
            throw_lost(lost_error_);
        }
    }

    // Shared by open_within and close_within with the static callbacks; error stays GE_INPROGRESS
    // until a callback has run.
    struct Completion {
        gensio_os_funcs* os = nullptr;
        gensio_waiter* waiter = nullptr;
        int error = GE_INPROGRESS;
    };

    static void opened(gensio*, int error, void* data) {
        auto* completion = static_cast<Completion*>(data);
        completion->error = error;
        gensio_os_funcs_wake(completion->os, completion->waiter);
    }

    static void closed(gensio*, void* data) {
        auto* completion = static_cast<Completion*>(data);
        completion->error = GE_NOERR;
        gensio_os_funcs_wake(completion->os, completion->waiter);
    }

    // gensio_open_s has no time limit; open and wait here instead.
    int open_within(std::chrono::milliseconds time_limit) {
        // completion_ is a member, not a local, so the pointer gensio holds stays valid even if
        // the callback comes after a timed-out wait.
        completion_ = {os_, waiter_, GE_INPROGRESS};
        int error = gensio_open(io_, opened, &completion_);
        if (error != GE_NOERR) {
            return error;
        }
        gensio_time limit = to_gensio_time(time_limit);
        error = gensio_os_funcs_wait(os_, waiter_, 1, &limit);
        // A wake without the open callback having run is also treated as a timeout.
        if (error == GE_TIMEDOUT || completion_.error == GE_INPROGRESS) {
            return GE_TIMEDOUT;
        }
        if (completion_.error != GE_NOERR) {
            // A failed open leaves the stream closed; it only needs freeing.
            gensio_free(io_);
            io_ = nullptr;
        }
        return completion_.error;
    }

    // Best effort only: a close that fails to start or does not finish in time is ignored, and the
    // destructor frees the stream anyway.
    void close_within(std::chrono::milliseconds time_limit) {
        completion_ = {os_, waiter_, GE_INPROGRESS};
        if (gensio_close(io_, closed, &completion_) != GE_NOERR) {
            return;
        }
        gensio_time limit = to_gensio_time(time_limit);
        gensio_os_funcs_wait(os_, waiter_, 1, &limit);
    }

    // Marked port_lost with the network_link context, which sets it apart from a failed local
    // device.
    [[noreturn]] void throw_lost(int error) {
        throw FatalError("The chip stopped responding: the connection to " + address_.text +
                             " was lost (" + gensio_err_to_str(error) + ").",
                         ErrorCategory::port_lost, ErrorContext::network_link);
    }

    Rfc2217Address address_;
    gensio_os_funcs* os_;
    gensio_waiter* waiter_ = nullptr;
    gensio* io_ = nullptr;
    sergensio* serial_ = nullptr;
    sergensio_b* blocking_ = nullptr;
    Completion completion_;
    // Bytes received but not yet read: on_event appends, read consumes from the front, and
    // discard_input clears it.
    std::deque<char> input_;
    // Set only by the size limit, never by a lost link, so read and discard_input do not restart
    // reading after an error.
    bool reading_paused_ = false;
    // Once set, it stays set, and every later read, write or control call throws it.
    int lost_error_ = GE_NOERR;
    // Stays 0 until set_baud succeeds.
    std::uint32_t baud_ = 0;
};

}  // namespace

// If connect or configure throws, the unique_ptr destroys the port, closing whatever had been
// opened.
std::unique_ptr<SerialPort> open_rfc2217_port(const Rfc2217Address& address, std::uint32_t baud) {
    auto port = std::make_unique<Rfc2217Port>(address);
    port->connect();
    port->configure(baud);
    return port;
}

}  // namespace esptool
