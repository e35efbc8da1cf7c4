#include "orvo/network/client_zmq.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

#include <sys/eventfd.h>
#include <unistd.h>

#include <zmq.hpp>

#include <fmt/format.h>

#include "orvo/core/logger.h"
#include "orvo/core/string_utils.h"
#include "orvo/core/utils.h"
#include "orvo/network/zmq_utils.h"

namespace orvo::network {

namespace {

constexpr int receive_high_water_mark = 75;
constexpr std::int64_t silence_ns = 2'400'000'000;
constexpr auto watchdog_poll = std::chrono::milliseconds(600);

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// libzmq connects again by itself while a connection is refused or after one is lost. It tries at
// a steady interval, never a growing one, so that a producer is taken up within a few frames of its
// start however long it was away, and before the client's first stream too. libzmq adds up to one
// interval of its own to each wait, so tries at half the base interval come at most the base
// interval apart. Only a peer that connects and gives no stream is calmed, by the runner's own wait,
// which doubles from the base interval.
constexpr int reconnect_interval_ms = 100;
constexpr int libzmq_interval_ms = reconnect_interval_ms / 2;
constexpr int runner_wait_max_ms = 3200;
// A connection whose frames span less than this gave no stream, unless it lasted
// client_zmq::short_connection: a peer that hands over a few frames at once and leaves is faulty.
constexpr auto stream_span = std::chrono::milliseconds(100);

// A receive that is retried when a signal interrupts it; false on EAGAIN. Other errors throw.
template <typename Receive>
bool receive(Receive&& recv) {
    for (;;) {
        try {
            return recv();
        } catch (const zmq::error_t& e) {
            if (e.num() != EINTR)
                throw;
        }
    }
}

// The id of the next event waiting on `monitor` (both its parts are read); 0 when none waits.
std::uint16_t next_event(zmq::socket_t& monitor) {
    zmq::message_t event, address;
    if (!receive([&] { return monitor.recv(event, zmq::recv_flags::dontwait).has_value(); }))
        return 0;
    if (event.more())
        (void)receive([&] { return monitor.recv(address, zmq::recv_flags::dontwait).has_value(); });
    std::uint16_t id = 0;
    if (event.size() >= sizeof id)
        std::memcpy(&id, event.data(), sizeof id);
    return id;
}

bool more_parts(zmq::socket_t& socket) { return socket.get(zmq::sockopt::rcvmore) != 0; }

// Drops what is left of the current message.
void discard_pending_parts(zmq::socket_t& socket) {
    while (more_parts(socket)) {
        zmq::message_t rest;
        if (!receive([&] { return socket.recv(rest).has_value(); }))
            return;
    }
}

// The next part of the current message, which must exist and hold exactly `expected` bytes.
bool take_part(zmq::socket_t& socket, zmq::message_t& msg, std::uint64_t expected) {
    if (!more_parts(socket))
        return false;
    if (!receive([&] { return socket.recv(msg, zmq::recv_flags::dontwait).has_value(); }))
        return false;
    return msg.size() == expected;
}

// True when a message, or a part of one, can be read from `socket` now.
bool message_waits(zmq::socket_t& socket) { return (socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0; }

// What follows a lost connection, by whether it gave a stream and whether libzmq connects again
// (an event after ZMQ_EVENT_DISCONNECTED; it gives up after a protocol error or a part above the cap).
// A connection gave a stream when its frames span stream_span or more, or when it delivered a frame
// and was lost client_zmq::short_connection or more after ZMQ_EVENT_HANDSHAKE_SUCCEEDED; one that
// delivered no frame, or its frames all at once and was gone, is faulty. `always` begins a run of
// losses, which is reported once. `libzmq_prompt`: the runner connects again at once, and libzmq
// goes on trying at its steady interval. Otherwise the runner lets go of the endpoint and connects
// after its wait, 100 ms at a run's start and doubled each time it is taken, up to 3.2 s.
enum class loss_report { always, first_of_run };
enum class next_connection { libzmq_prompt, runner_base_wait, runner_doubled_wait };
struct loss_rule {
    bool stream;
    bool libzmq_reconnects;
    loss_report report;
    next_connection next;
};
constexpr loss_rule loss_rules[] = {
    // stream libzmq report                    next connection
    // A publisher that streamed left (a producer that restarts at once included), or broke the protocol.
    {true, true, loss_report::always, next_connection::libzmq_prompt},
    {true, false, loss_report::always, next_connection::runner_base_wait},
    // A publisher that delivers a frame and leaves at once; a peer that is no publisher, or sends no frame.
    {false, true, loss_report::first_of_run, next_connection::runner_doubled_wait},
    {false, false, loss_report::first_of_run, next_connection::runner_doubled_wait},
};

const loss_rule& rule_for(bool stream, bool libzmq_reconnects) {
    for (const loss_rule& r : loss_rules)
        if (r.stream == stream && r.libzmq_reconnects == libzmq_reconnects)
            return r;
    return loss_rules[std::size(loss_rules) - 1];
}

// Follows the monitor's events and the frames of each connection, and applies loss_rules to each loss
// once the messages the lost connection queued have been read (libzmq reports a loss before it makes
// them readable).
class reconnection {
public:
    // Takes one monitor event. True for a loss to report.
    bool take(std::uint16_t event) {
        switch (m_step) {
        case step::let_go: return false; // a late event of the endpoint the runner let go of
        case step::lost:
            if (event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) {
                // libzmq connected again before the lost connection's messages were all read: the new
                // connection stays whatever the rule, as stopping it would drop its messages.
                const bool report = judge(true);
                m_step = step::none;
                m_connected_at = clock::now();
                return report;
            }
            if (event != ZMQ_EVENT_DISCONNECTED)
                m_libzmq_reconnects = true;
            return false;
        case step::none:
            if (event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) {
                m_connected_at = clock::now();
            } else if (event == ZMQ_EVENT_DISCONNECTED) {
                m_step = step::lost;
                m_lost_at = clock::now();
                m_libzmq_reconnects = false;
            }
            return false;
        }
        return false;
    }

    // How long the runner may wait for a message or an event, in ms; -1 for as long as it takes.
    long timeout_ms() const {
        switch (m_step) {
        case step::none: return -1;
        case step::lost: return m_libzmq_reconnects ? 0 : until(m_lost_at + settle);
        case step::let_go: return until(m_due);
        }
        return -1;
    }

    // Called when no message waited at the poll; checks again before it judges or touches the
    // connection. True for a loss to report.
    bool act(zmq::socket_t& socket, const std::string& endpoint) {
        if (m_step == step::none || message_waits(socket))
            return false;
        if (m_step == step::let_go) {
            if (clock::now() < m_due)
                return false;
            m_step = step::none;
            socket.connect(endpoint);
            return false;
        }
        // Lost: whether libzmq connects again is known by its next event, or after the time it had
        // for one.
        if (!m_libzmq_reconnects && clock::now() < m_lost_at + settle)
            return false;
        const bool report = judge(m_libzmq_reconnects);
        if (m_next == next_connection::libzmq_prompt) {
            // libzmq's own attempt would come an interval after the loss: a connection made now
            // tries at once.
            m_step = step::none;
            disconnect(socket, endpoint);
            socket.connect(endpoint);
            return report;
        }
        disconnect(socket, endpoint);
        m_step = step::let_go;
        return report;
    }

    void frame_received() {
        m_last_frame_at = clock::now();
        if (m_first_frame_at == unset)
            m_first_frame_at = m_last_frame_at;
    }

private:
    using clock = std::chrono::steady_clock;
    static constexpr auto settle = std::chrono::milliseconds(reconnect_interval_ms);
    enum class step {
        none,   // libzmq's connection, or its own reconnection, is in charge
        lost,   // a connection ended: judged once the messages it queued are read
        let_go, // the endpoint was let go of: connect at m_due
    };
    static void disconnect(zmq::socket_t& socket, const std::string& endpoint) {
        try {
            socket.disconnect(endpoint);
        } catch (const zmq::error_t&) {
            // Already gone: libzmq has let the endpoint go.
        }
    }
    static long until(clock::time_point t) {
        return std::max<long>(
            0, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(t - clock::now()).count()));
    }

    // Applies the rule of the lost connection; true when the loss is to be reported.
    bool judge(bool libzmq_reconnects) {
        const bool lasted = m_connected_at != unset && m_lost_at - m_connected_at >= client_zmq::short_connection;
        const bool stream = m_first_frame_at != unset && (m_last_frame_at - m_first_frame_at >= stream_span || lasted);
        const loss_rule& rule = rule_for(stream, libzmq_reconnects);
        m_first_frame_at = unset;
        m_connected_at = unset;
        m_next = rule.next;
        if (rule.report == loss_report::always)
            m_loss_reported = false;
        const bool report = !m_loss_reported;
        m_loss_reported = true;
        if (rule.next != next_connection::runner_doubled_wait)
            m_wait_ms = reconnect_interval_ms;
        if (rule.next != next_connection::libzmq_prompt) {
            m_due = m_lost_at + std::chrono::milliseconds(m_wait_ms);
            m_wait_ms = std::min(m_wait_ms * 2, runner_wait_max_ms);
        }
        return report;
    }

    step m_step = step::none;
    clock::time_point m_lost_at{};
    clock::time_point m_due{};
    static constexpr clock::time_point unset = clock::time_point::max();
    clock::time_point m_connected_at = unset; // the current connection's handshake; unset: none
    // The first and the last frame committed since the last loss was judged; first unset: none.
    clock::time_point m_first_frame_at = unset;
    clock::time_point m_last_frame_at{};
    bool m_libzmq_reconnects = false; // libzmq connects again after the loss
    bool m_loss_reported = false;     // a loss of the current run was reported
    next_connection m_next = next_connection::libzmq_prompt;
    int m_wait_ms = reconnect_interval_ms; // the runner's next wait
};

// Calls the program's callback, which must not end the calling thread.
void notify(const std::function<void()>& on_event) {
    if (!on_event)
        return;
    try {
        on_event();
    } catch (...) {
    }
}

} // namespace

client_zmq::client_zmq(memory_pool& pool, const char* id, client_zmq_type type)
    : m_pool(pool), m_context(std::make_unique<zmq::context_t>()), m_id(id ? id : ""), m_type(type),
      m_stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

client_zmq::~client_zmq() {
    stop();
    if (m_stop_fd >= 0)
        ::close(m_stop_fd);
}

bool client_zmq::start(std::function<void()> on_event) {
    if (m_runner.joinable() || m_watchdog.joinable())
        return false;
    m_running = true;
    // The silence is measured from now, not from the clock's epoch.
    m_last_receive_ns = steady_now_ns();
    m_watchdog = std::thread([this, cb = on_event] { watch(cb); });
    m_runner = std::thread([this, cb = std::move(on_event)] { run(cb); });
    return true;
}

void client_zmq::stop() {
    m_running = false;
    { std::lock_guard lock(m_wake_mutex); }
    m_wake.notify_all();
    // The runner wakes on the stop descriptor and stops its monitor before it closes its sockets:
    // libzmq loses the message of an event it cannot send once the context is shutting down. Without
    // the descriptor, shutting the context down fails the runner's wait instead.
    if (m_stop_fd >= 0) {
        const std::uint64_t one = 1;
        if (::write(m_stop_fd, &one, sizeof one) < 0 && m_context)
            m_context->shutdown();
    } else if (m_context) {
        m_context->shutdown();
    }
    if (m_runner.joinable())
        m_runner.join();
    if (m_context) {
        m_context->shutdown();
        m_context->close();
        m_context.reset();
    }
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void client_zmq::run(std::function<void()> on_event) {
    core::utils::set_thread_name("client_zmq::runner");
    try {
        if (!m_context)
            return;
        zmq::socket_t socket(*m_context, zmq::socket_type::sub);
        socket.set(zmq::sockopt::rcvhwm, receive_high_water_mark);
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::maxmsgsize, static_cast<std::int64_t>(max_frame_bytes));
        // A maximum equal to the interval keeps the waits from growing.
        socket.set(zmq::sockopt::reconnect_ivl, libzmq_interval_ms);
        socket.set(zmq::sockopt::reconnect_ivl_max, libzmq_interval_ms);
        std::string endpoint;
        if (m_type == client_zmq_type::ipc) {
            const std::string refused = zmq_utils::check_ipc_id(m_id);
            if (!refused.empty()) {
                core::log()->error("client_zmq: cannot connect: {}", refused);
                return;
            }
            endpoint = core::string_utils::string_format_to("ipc://{}", zmq_utils::id_to_ipc(m_id.c_str()));
        } else {
            endpoint = core::string_utils::string_format_to("tcp://localhost:{}", m_id);
        }
        // The monitor tells the runner of each lost connection and whether libzmq connects again.
        const std::string monitor_endpoint = fmt::format("inproc://orvo.client_zmq.monitor.{}", fmt::ptr(this));
        constexpr int events = ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_CONNECT_RETRIED | ZMQ_EVENT_CONNECT_DELAYED |
                               ZMQ_EVENT_CONNECTED | ZMQ_EVENT_HANDSHAKE_SUCCEEDED;
        if (zmq_socket_monitor(socket.handle(), monitor_endpoint.c_str(), events) != 0)
            throw zmq::error_t();
        zmq::socket_t monitor(*m_context, zmq::socket_type::pair);
        monitor.set(zmq::sockopt::linger, 0);
        monitor.connect(monitor_endpoint);
        socket.connect(endpoint);
        socket.set(zmq::sockopt::subscribe, "");
        receive_loop(socket, monitor, endpoint, on_event);
        // Stopped: nothing to report.
        zmq_socket_monitor(socket.handle(), nullptr, 0);
        socket.close();
        monitor.close();
    } catch (const std::exception& e) {
        ended(e.what(), on_event);
    } catch (...) {
        ended("unknown error", on_event);
    }
}

void client_zmq::ended(const char* why, const std::function<void()>& on_event) {
    // A stop fails the runner's wait on purpose; nothing to report then.
    if (!m_running)
        return;
    core::log()->error("client_zmq: the receiver stopped: {}", why);
    notify(on_event);
}

void client_zmq::receive_loop(zmq::socket_t& socket, zmq::socket_t& monitor, const std::string& endpoint,
                              const std::function<void()>& on_event) {
    bool got_frame = false;
    // The watchdog's silence counts from the start of each wait for a message; monitor events and
    // signals that wake the wait do not end it.
    bool receive_begins = true;
    reconnection reconnect;
    const auto report_loss = [&] {
        core::log()->warn("client_zmq: the connection to {} was lost; connecting again", endpoint);
        notify(on_event);
    };
    image_header header;
    while (m_running) {
        if (receive_begins) {
            m_last_receive_ns = steady_now_ns();
            receive_begins = false;
        }
        zmq::pollitem_t items[] = {{socket.handle(), 0, ZMQ_POLLIN, 0},
                                   {monitor.handle(), 0, ZMQ_POLLIN, 0},
                                   {nullptr, m_stop_fd, ZMQ_POLLIN, 0}};
        if (zmq_poll(items, m_stop_fd >= 0 ? 3 : 2, reconnect.timeout_ms()) < 0) {
            if (zmq_errno() == EINTR)
                continue;
            throw zmq::error_t();
        }
        if (!m_running)
            break;
        if (items[1].revents & ZMQ_POLLIN) {
            for (std::uint16_t event = next_event(monitor); event != 0; event = next_event(monitor)) {
                if (reconnect.take(event))
                    report_loss();
            }
        }
        if (!(items[0].revents & ZMQ_POLLIN)) {
            if (reconnect.act(socket, endpoint))
                report_loss();
            continue;
        }
        receive_begins = true;
        header = image_header{};
        zmq::recv_buffer_size got{};
        if (!receive([&] {
                const auto r = socket.recv(zmq::buffer(&header, sizeof header), zmq::recv_flags::dontwait);
                if (r)
                    got = *r;
                return r.has_value();
            }))
            continue;
        if (got.untruncated_size != sizeof header) {
            discard_pending_parts(socket);
            continue;
        }
        const header_check check = validate_received(header);
        if (check != header_check::ok) {
            discard_pending_parts(socket);
            // Before the first frame, a message of another kind is shown to the pool.
            if (check == header_check::bad_id && !got_frame)
                m_pool.commit(-1, &header);
            continue;
        }
        if ((header.flags & static_cast<std::uint32_t>(frame_flags::watchdog)) && got_frame) {
            discard_pending_parts(socket); // a keep-alive repeat of a stream already received
            continue;
        }

        // The message must carry exactly the parts its header announces, of exactly its sizes,
        // before the pool is asked for buffers.
        const std::uint64_t pixel_bytes = header.frame_bytes();
        const std::uint64_t audio_bytes = header.audio_size;
        zmq::message_t pixels;
        zmq::message_t audio;
        if (!take_part(socket, pixels, pixel_bytes) || (audio_bytes > 0 && !take_part(socket, audio, audio_bytes)) ||
            more_parts(socket)) {
            discard_pending_parts(socket);
            continue;
        }

        std::uint8_t* data_out = nullptr;
        std::uint8_t* audio_out = nullptr;
        const int request = m_pool.acquire(&data_out, pixel_bytes, &audio_out, audio_bytes, 0);
        if (request < 0)
            continue;
        // A pool that grants a request without its buffers: the request is abandoned, never written.
        if ((pixel_bytes > 0 && !data_out) || (audio_bytes > 0 && !audio_out)) {
            core::log()->error("client_zmq: the pool granted request {} without its {} buffer; frame dropped", request,
                               pixel_bytes > 0 && !data_out ? "pixel" : "audio");
            continue;
        }
        std::memcpy(data_out, pixels.data(), pixel_bytes);
        if (audio_bytes > 0)
            std::memcpy(audio_out, audio.data(), audio_bytes);
        got_frame = true;
        reconnect.frame_received();
        m_pool.commit(request, &header);
    }
}

void client_zmq::watch(std::function<void()> on_event) {
    core::utils::set_thread_name("client_zmq::watchdog");
    bool fired = false;
    for (;;) {
        if (!fired && on_event && steady_now_ns() - m_last_receive_ns.load() > silence_ns) {
            fired = true;
            try {
                on_event();
            } catch (...) {
                // The program's callback must not end this thread's process.
            }
        }
        std::unique_lock lock(m_wake_mutex);
        if (m_wake.wait_for(lock, watchdog_poll, [this] { return !m_running.load(); }))
            return;
    }
}

} // namespace orvo::network
