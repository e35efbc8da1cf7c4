#include "orvo/network/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "orvo/core/logger.h"
#include "orvo/network/frame_payload.h"
#include "orvo/network/session.h"

namespace orvo::network {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int listen_backlog = 128;
// After an error that says the process or system is out of descriptors or memory.
constexpr auto accept_back_off = std::chrono::milliseconds(100);
// An idle connection whose receiver is gone is found by keep-alive probes after about 10 + 3 x 5 s.
// No user timeout: it would also end the connection of a receiver that only stopped reading for a
// while (its zero window stays unacknowledged data); a session finds a receiver that is gone while
// frames wait for it from its unanswered probes (session::peer_gone_locked).
constexpr int keep_alive_idle_s = 10;
constexpr int keep_alive_interval_s = 5;
constexpr int keep_alive_count = 3;
// Idle frame buffers kept for reuse: one per slot of a session.
constexpr std::size_t idle_payloads = 8;
// How often the accept thread looks for a place while connections wait for one.
constexpr int admit_period_ms = 100;

bool is_resource_error(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

void set_keep_alive(tcp::socket& socket) {
    boost::system::error_code ec;
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    const int fd = socket.native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keep_alive_idle_s, sizeof keep_alive_idle_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keep_alive_interval_s, sizeof keep_alive_interval_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keep_alive_count, sizeof keep_alive_count);
}

} // namespace

server::server(std::uint16_t port, const std::string& bind_address, std::size_t max_sessions,
               std::chrono::milliseconds starve_limit)
    : m_context(std::make_unique<asio_server_context>()), m_cache_data(std::make_shared<std::vector<std::uint8_t>>()),
      m_max_sessions(max_sessions), m_starve_limit(starve_limit),
      m_payloads(std::make_unique<frame_payload_pool>(idle_payloads)) {
    core::log()->info("server::server");
    try {
        m_context->m_ioservice = std::make_shared<asio::io_context>();
        m_context->m_work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
            m_context->m_ioservice->get_executor());
        const tcp::endpoint endpoint(asio::ip::make_address(bind_address), port);
        m_context->m_acceptor = std::make_unique<tcp::acceptor>(*m_context->m_ioservice);
        m_context->m_acceptor->open(endpoint.protocol());
        m_context->m_acceptor->set_option(asio::socket_base::reuse_address(true));
        m_context->m_acceptor->bind(endpoint);
        m_context->m_acceptor->listen(listen_backlog);
        // The accept thread polls first; a connection that vanished meanwhile must not block it.
        m_context->m_acceptor->non_blocking(true);
        m_port = m_context->m_acceptor->local_endpoint().port();
        m_context->m_socket = std::make_unique<tcp::socket>(*m_context->m_ioservice);
        m_accept_thread = std::thread([this] { do_accept(); });
        m_io_thread = std::make_unique<std::thread>([this] { run_io(); });
    } catch (const std::exception& e) {
        core::log()->error("server::server exception {}", e.what());
    } catch (...) {
        core::log()->error("server::server unknown exception");
    }
}

server::~server() {
    core::log()->debug("server::~server()");
    stop();
}

void server::run_io() {
    core::log()->info("server io_service +++");
    const std::shared_ptr<asio::io_context> io = m_context->m_ioservice;
    for (;;) {
        try {
            io->run();
            break;
        } catch (const std::exception& e) {
            core::log()->error("server m_ioservice->run() exception {}", e.what());
        } catch (...) {
            core::log()->error("server m_ioservice->run() Unknown exception caught");
        }
    }
    core::log()->info("server io_service ---");
    m_io_finished = true;
}

void server::accept_pause() {
    std::unique_lock lock(m_pause_mutex);
    m_pause.wait_for(lock, accept_back_off, [this] { return m_stopped.load(); });
}

bool server::wait_for_connection() {
    int timeout_ms = -1; // stop's shutdown of the listening socket wakes the poll
    {
        std::lock_guard lock(m_mutex);
        if (!m_waiting.empty())
            timeout_ms = admit_period_ms;
    }
    pollfd pf{m_context->m_acceptor->native_handle(), POLLIN, 0};
    // An error is left to accept, which reports it.
    return ::poll(&pf, 1, timeout_ms) != 0;
}

void server::do_accept() {
    core::log()->info("async_accept...");
    while (!m_stopped) {
        if (!wait_for_connection()) {
            after_unlock after;
            std::lock_guard lock(m_mutex);
            admit_waiting_locked(after);
            continue;
        }
        if (m_stopped)
            return;
        m_context->m_socket = std::make_unique<tcp::socket>(*m_context->m_ioservice);
        boost::system::error_code ec;
        m_context->m_acceptor->accept(*m_context->m_socket, ec);
        if (m_stopped)
            return;
        if (ec) {
            if (ec == asio::error::would_block || ec == asio::error::try_again)
                continue;
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
                return;
            core::log()->error("accept_connections Accept fail {}:{}", ec.value(), ec.message());
            if (is_resource_error(ec.value()))
                accept_pause();
            continue;
        }
        core::log()->info("async_accept Accepted a new socket");
        take_connection();
    }
}

void server::take_connection() {
    {
        after_unlock after;
        std::lock_guard lock(m_mutex);
        // Connections that already wait take the places that are free before the newcomer is judged.
        admit_waiting_locked(after);
        // Only this thread adds to the waiting line: a newcomer not refused now still has room in it
        // when the lock is taken again.
        if (m_waiting.size() >= m_max_sessions) {
            after.lines.add(spdlog::level::warn,
                            "server: {} receivers connected and {} waiting, a new connection is refused",
                            m_sessions.size(), m_waiting.size());
            boost::system::error_code ignored;
            m_context->m_socket->close(ignored);
            return;
        }
    }
    set_keep_alive(*m_context->m_socket);
    auto s = std::make_shared<session>(*m_context);
    s->watch_peer();
    after_unlock after;
    std::lock_guard lock(m_mutex);
    m_waiting.push_back(std::move(s));
    admit_waiting_locked(after);
    if (!m_waiting.empty())
        after.lines.add(spdlog::level::info, "server: {} receivers connected, {} connections wait for a place",
                        m_sessions.size(), m_waiting.size());
}

void server::admit_waiting_locked(after_unlock& after) {
    cleanup_locked(after);
    while (!m_waiting.empty()) {
        if (m_sessions.size() >= m_max_sessions) {
            const auto starved = starved_session_locked();
            if (starved == m_sessions.end())
                return;
            const session::starvation st = (*starved)->starved(std::chrono::steady_clock::now());
            after.lines.add(spdlog::level::warn,
                            "server: a receiver has taken nothing for {} ms{}; it gives its place to a waiting "
                            "connection",
                            std::chrono::duration_cast<std::chrono::milliseconds>(st.idle).count(),
                            st.waiting ? " while frames wait for it" : "");
            (*starved)->close();
            after.dropped.push_back(std::move(*starved));
            m_sessions.erase(starved);
            m_session_count = m_sessions.size();
        }
        std::shared_ptr<session> s = std::move(m_waiting.front());
        m_waiting.pop_front();
        admit_locked(std::move(s), after);
    }
}

void server::admit_locked(std::shared_ptr<session> s, after_unlock& after) {
    s->count_idle_from(std::chrono::steady_clock::now());
    m_sessions.push_back(s);
    m_session_count = m_sessions.size();
    if (!m_cache_data->empty())
        s->send_shared(m_cache_header, m_cache_data, after.lines);
}

std::list<std::shared_ptr<session>>::iterator server::starved_session_locked() {
    const auto now = std::chrono::steady_clock::now();
    auto chosen = m_sessions.end();
    session::starvation worst;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        const session::starvation st = (*it)->starved(now);
        if (st.idle < m_starve_limit)
            continue;
        const bool worse = chosen == m_sessions.end() || (st.waiting && !worst.waiting) ||
                           (st.waiting == worst.waiting && st.idle > worst.idle);
        if (worse) {
            chosen = it;
            worst = st;
        }
    }
    return chosen;
}

void server::send_data(const image_header& header, const std::uint8_t* data, std::size_t size) {
    send_frame(header, data, size, nullptr, 0, false);
}

void server::send_data(const image_header& header, const std::uint8_t* data, std::size_t size,
                       const std::uint8_t* audio, std::size_t audio_size) {
    send_frame(header, data, size, audio, audio_size, true);
}

void server::send_frame(const image_header& header, const std::uint8_t* data, std::size_t size,
                        const std::uint8_t* audio, std::size_t audio_size, bool audio_form) {
    // Once stop has begun nothing is sent, and a busy producer must not keep stop from the lock.
    if (m_stopped)
        return;
    const std::uint64_t frame = header.frame_bytes();
    const std::size_t given_audio = audio_form && audio ? audio_size : 0;
    // The write sends frame_bytes() + audio_size bytes: never more than the caller handed over.
    const bool fits = frame > 0 && data && size >= frame && header.audio_size == given_audio;
    const auto copy = [&] {
        return copy_payload(data, static_cast<std::size_t>(frame), audio, given_audio, m_payloads.get());
    };
    // One copy of the frame, shared by every session, the same bytes on every wire. It is made
    // before the lock is taken, so that no other caller and no newcomer waits for it; when the
    // first receiver came meanwhile, the lock is let go for the copy and taken again.
    frame_payload payload;
    // The lines of this frame, the sessions' included, are written by this caller once the lock is
    // let go: a log that blocks holds no other caller and no newcomer.
    after_unlock after;
    std::unique_lock lock(m_mutex, std::defer_lock);
    for (;;) {
        if (fits && !payload && m_session_count.load() > 0)
            payload = copy();
        lock.lock();
        admit_waiting_locked(after);
        if (payload || !fits || m_sessions.empty())
            break;
        lock.unlock();
    }
    after.lines.add(spdlog::level::debug, "Sending data to {} sessions...", m_sessions.size());
    if (!m_sessions.empty() && frame > 0) {
        if (!fits) {
            after.lines.add(spdlog::level::err,
                            "session::send_data: frame dropped: header asks for {} pixel and {} audio bytes, given "
                            "{} and {}",
                            frame, header.audio_size, data ? size : 0, given_audio);
        } else {
            for (const std::shared_ptr<session>& s : m_sessions)
                s->send_shared(header, payload, after.lines, audio_form);
        }
    }
    if (!m_cache_data->empty())
        return;
    m_cache_header.copy_from(header);
    // The cache keeps no audio, so the frame it sends to late receivers announces none.
    m_cache_header.audio_size = 0;
    // Filled in place, once: no session holds the bytes before, and nothing changes them after.
    const auto bytes = static_cast<std::size_t>(header.frame_bytes());
    if (size != bytes || (bytes > 0 && !data)) {
        after.lines.add(spdlog::level::err, "server::send_data frame size in bytes mismatch!");
        m_cache_data->resize(bytes);
    } else {
        m_cache_data->assign(data, data + bytes);
    }
}

bool server::has_clients() {
    cleanup();
    std::lock_guard lock(m_mutex);
    return !m_sessions.empty();
}

void server::cleanup() {
    core::log()->debug("server::cleanup()");
    after_unlock after;
    std::lock_guard lock(m_mutex);
    cleanup_locked(after);
}

void server::cleanup_locked(after_unlock& after) {
    const auto drop_inactive = [&](std::list<std::shared_ptr<session>>& from) {
        for (auto it = from.begin(); it != from.end();) {
            if ((*it)->is_active()) {
                ++it;
                continue;
            }
            after.dropped.push_back(std::move(*it));
            it = from.erase(it);
        }
    };
    drop_inactive(m_sessions);
    drop_inactive(m_waiting);
    m_session_count = m_sessions.size();
}

void server::stop() {
    if (m_stopped.exchange(true))
        return;
    core::log()->info("server::stop...");
    { std::lock_guard lock(m_pause_mutex); }
    m_pause.notify_all();
    if (m_context) {
        // close() does not wake a thread blocked in accept(); shutdown() does.
        if (m_context->m_acceptor && m_context->m_acceptor->is_open())
            ::shutdown(m_context->m_acceptor->native_handle(), SHUT_RDWR);
        if (m_accept_thread.joinable())
            m_accept_thread.join();
        boost::system::error_code ignored;
        if (m_context->m_socket && m_context->m_socket->is_open()) {
            m_context->m_socket->cancel(ignored);
            m_context->m_socket->close(ignored);
        }
        if (m_context->m_acceptor && m_context->m_acceptor->is_open())
            m_context->m_acceptor->close(ignored);
        m_context->m_work.reset();
        if (m_context->m_ioservice && !m_context->m_ioservice->stopped())
            m_context->m_ioservice->stop();
    }
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    if (m_io_thread) {
        if (m_io_thread->joinable())
            m_io_thread->join();
        m_io_thread.reset();
    }
    {
        // Released once the lock is let go: a session's destructor logs.
        std::list<std::shared_ptr<session>> sessions, waiting;
        std::lock_guard lock(m_mutex);
        // The io thread has ended: no operation of a session can complete any more.
        for (const std::shared_ptr<session>& s : m_sessions)
            s->close_now();
        sessions.swap(m_sessions);
        m_session_count = 0;
        for (const std::shared_ptr<session>& s : m_waiting)
            s->close_now();
        waiting.swap(m_waiting);
    }
    if (m_context) {
        m_context->m_acceptor.reset();
        m_context->m_socket.reset();
        m_context->m_ioservice.reset();
        m_context.reset();
    }
    core::log()->info("server::stopped");
}

const image_header& server::get_cache_header() { return m_cache_header; }

const std::vector<std::uint8_t>& server::get_cache_data() { return *m_cache_data; }

} // namespace orvo::network
