/*
 * Binds a publishing socket once and then feeds it from two sides: the producer's frames through
 * send_frame, and repeats from a background thread that watches the time of the last send. Both
 * sides work under m_send_mutex and stamp m_last_send_ns, which is how a frame postpones the next
 * repeat. Repeats are read from one cache for the whole process, whose mutex is taken after the
 * send mutex. On the way down the thread is joined before the socket and the context are
 * destroyed.
 */
#include "orvo/network/server_zmq.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include <zmq.hpp>

#include "orvo/core/logger.h"
#include "orvo/core/string_utils.h"
#include "orvo/network/server_zmq_cache.h"
#include "orvo/network/zmq_utils.h"

namespace orvo::network {

// Held for every access below, so that the cached header, pixels and audio belong to the same
// frame.
std::mutex g_cache_mutex;
image_header g_header_cache;
std::vector<std::uint8_t> g_buffer_cache;
std::vector<std::uint8_t> g_audio_cache;
std::uint64_t g_cache_counter = 0;

namespace {

constexpr int send_high_water_mark = 75;
// Looking every 500 ms, the thread repeats roughly 1 to 1.5 s after the last send: a look at 0.9 s
// does nothing, the next at 1.4 s sends.
constexpr std::int64_t keep_alive_after_ns = 1'000'000'000;
constexpr auto keep_alive_poll = std::chrono::milliseconds(500);

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One part of a message; EAGAIN drops the part and the next part is still sent.
void send_part(zmq::socket_t& socket, const void* data, std::size_t size, bool more) {
    (void)socket.send(zmq::const_buffer(data, size), more ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

// The umask is process-wide: binds of IPC sockets are serialised so that each restores it.
std::mutex g_umask_mutex;

void bind_ipc(zmq::socket_t& socket, const std::string& path) {
    std::lock_guard lock(g_umask_mutex);
    // The bind creates the socket file, and mask 077 leaves group and others no permission on it.
    // The old mask is put back on both ways out.
    const mode_t old = ::umask(077);
    try {
        socket.bind(core::string_utils::string_format_to("ipc://{}", path));
    } catch (...) {
        ::umask(old);
        throw;
    }
    ::umask(old);
}

} // namespace

server_zmq::server_zmq(const char* id, server_zmq_type type, server_zmq_client_tracking tracking)
    : m_context(std::make_unique<zmq::context_t>()),
      m_tracking(tracking == server_zmq_client_tracking::track_subscribers) {
    const std::string name = id ? id : "";
    std::string endpoint;
    try {
        m_socket =
            std::make_unique<zmq::socket_t>(*m_context, m_tracking ? zmq::socket_type::xpub : zmq::socket_type::pub);
        // Socket options apply to later binds, so they are set first.
        m_socket->set(zmq::sockopt::sndhwm, send_high_water_mark);
        // Unsent messages are discarded at close; otherwise closing the context could wait for a
        // slow subscriber.
        m_socket->set(zmq::sockopt::linger, 0);
        if (m_tracking) {
            // By default XPUB reports only the first subscription to a topic and the last
            // cancellation, so two receivers of one topic would count as one.
            m_socket->set(zmq::sockopt::xpub_verbose, 1);
            m_socket->set(zmq::sockopt::xpub_verboser, 1);
        }
        if (type == server_zmq_type::ipc) {
            const std::string path = zmq_utils::id_to_ipc(name.c_str());
            endpoint = "ipc://" + path;
            std::string refused = zmq_utils::check_ipc_id(name);
            if (refused.empty())
                refused = zmq_utils::free_ipc_path(path);
            if (!refused.empty())
                throw std::runtime_error(refused);
            bind_ipc(*m_socket, path);
            // Without an identity m_ipc_path stays empty, and stop then leaves the file alone.
            if (const auto bound = zmq_utils::socket_identity(path)) {
                m_ipc_path = path;
                m_ipc_bound = *bound;
            }
        } else {
            endpoint = core::string_utils::string_format_to("tcp://127.0.0.1:{}", name);
            m_socket->bind(endpoint);
        }
        m_keep_alive = std::thread([this] { keep_alive_loop(); });
        // Returning before the thread has set m_running would let send_frame reject the first
        // frames, and an early stop could have its false overwritten, leaving the join waiting
        // forever.
        std::unique_lock lock(m_wake_mutex);
        m_wake.wait(lock, [this] { return m_running.load(); });
    } catch (const std::exception& e) {
        if (endpoint.empty())
            core::log()->error("server_zmq: set-up failed: {}", e.what());
        else
            core::log()->error("server_zmq: cannot bind {}: {}", endpoint, e.what());
        m_running = false;
        wake();
        if (m_keep_alive.joinable())
            m_keep_alive.join();
        // The socket goes first: terminating a context waits until its sockets are closed.
        m_socket.reset();
        m_context->shutdown();
        m_context->close();
        m_context.reset();
    }
}

server_zmq::~server_zmq() { stop(); }

// m_running is changed before this call. Passing through the mutex ensures a waiter either sees
// the new value or already sleeps and gets the notification; otherwise it could sleep a full
// period more.
void server_zmq::wake() {
    { std::lock_guard lock(m_wake_mutex); }
    m_wake.notify_all();
}

void server_zmq::keep_alive_loop() {
    {
        std::lock_guard lock(m_wake_mutex);
        m_running = true;
    }
    m_wake.notify_all();
    while (m_running) {
        if (steady_now_ns() - m_last_send_ns.load() > keep_alive_after_ns) {
            try {
                // An exception leaving the thread would end the process. A failed repeat leaves
                // the time stamp unchanged, so the next look tries again.
                send_keep_alive();
            } catch (const std::exception& e) {
                core::log()->warn("server_zmq: keep-alive not sent: {}", e.what());
            }
        }
        std::unique_lock lock(m_wake_mutex);
        m_wake.wait_for(lock, keep_alive_poll, [this] { return !m_running.load(); });
    }
}

void server_zmq::send_data(const image_header& header, const std::uint8_t* data, std::size_t size) {
    send_frame(header, data, size, nullptr, 0);
}

void server_zmq::send_data(const image_header& header, const std::uint8_t* data, std::size_t size,
                           const std::uint8_t* audio, std::size_t audio_size) {
    if (!audio || audio_size == 0)
        send_frame(header, data, size, nullptr, 0);
    else
        send_frame(header, data, size, audio, audio_size);
}

void server_zmq::send_frame(const image_header& header, const std::uint8_t* data, std::size_t size,
                            const std::uint8_t* audio, std::size_t audio_size) {
    // Once stop has begun, producers no longer compete with it for the send lock.
    if (size == 0 || !data || !m_running) {
        core::log()->warn("server_zmq: send_data: invalid params!");
        return;
    }
    std::lock_guard lock(m_send_mutex);
    // Checked again under the lock, since stop may have destroyed the socket after the first
    // check.
    if (!m_socket) {
        core::log()->warn("server_zmq: send_data: invalid params!");
        return;
    }
    drain_subscriptions_locked();
    const bool with_audio = audio && audio_size > 0;
    send_part(*m_socket, &header, sizeof header, true);
    send_part(*m_socket, data, size, with_audio);
    if (with_audio)
        send_part(*m_socket, audio, audio_size, false);
    m_last_send_ns = steady_now_ns();

    std::lock_guard cache(g_cache_mutex);
    // Copies frames 0, 25, 50 and so on, sparing the others the cost: if the producer falls silent
    // after frame 30, frame 25 is repeated.
    if (g_cache_counter % 25 == 0) {
        g_buffer_cache.assign(data, data + size);
        g_header_cache.copy_from(header);
        if (with_audio)
            g_audio_cache.assign(audio, audio + audio_size);
        else
            g_audio_cache.clear();
    }
    ++g_cache_counter;
}

void server_zmq::send_keep_alive() {
    std::lock_guard lock(m_send_mutex);
    if (!m_socket)
        return;
    drain_subscriptions_locked();
    std::lock_guard cache(g_cache_mutex);
    g_header_cache.flags |= static_cast<std::uint32_t>(frame_flags::watchdog);
    const bool pixels = !g_buffer_cache.empty();
    const bool sound = pixels && !g_audio_cache.empty();
    // Until a frame is cached, the header goes out alone as a complete message.
    send_part(*m_socket, &g_header_cache, sizeof g_header_cache, pixels);
    if (pixels)
        send_part(*m_socket, g_buffer_cache.data(), g_buffer_cache.size(), sound);
    if (sound)
        send_part(*m_socket, g_audio_cache.data(), g_audio_cache.size(), false);
    m_last_send_ns = steady_now_ns();
}

void server_zmq::drain_subscriptions_locked() {
    if (!m_tracking)
        return;
    if (!m_socket) {
        m_subscribers = 0;
        return;
    }
    for (;;) {
        zmq::message_t msg;
        // The caller holds the send lock, so this must not block; an empty queue ends the loop.
        if (!m_socket->recv(msg, zmq::recv_flags::dontwait))
            return;
        if (msg.size() == 0)
            continue;
        // XPUB messages start with 1 for a subscription or 0 for a cancellation, followed by the
        // topic. Reading 1, 1, 0 leaves a count of 1.
        const auto first = *static_cast<const std::uint8_t*>(msg.data());
        if (first == 1)
            ++m_subscribers;
        else if (first == 0 && m_subscribers > 0)
            --m_subscribers;
    }
}

bool server_zmq::has_clients() {
    std::lock_guard lock(m_send_mutex);
    // A PUB socket does not report its subscribers, so an open socket counts as having clients.
    if (!m_tracking)
        return m_socket != nullptr;
    drain_subscriptions_locked();
    return m_socket && m_subscribers > 0;
}

const image_header& server_zmq::get_cache_header() {
    static const image_header header;
    return header;
}

const std::vector<std::uint8_t>& server_zmq::get_cache_data() {
    static const std::vector<std::uint8_t> data;
    return data;
}

void server_zmq::stop() {
    {
        // Waits for a send in progress; later senders find m_running false.
        std::lock_guard lock(m_send_mutex);
        m_running = false;
    }
    wake();
    // Not under the send lock: the keep-alive thread may be waiting for it.
    if (m_keep_alive.joinable())
        m_keep_alive.join();
    std::lock_guard lock(m_send_mutex);
    m_socket.reset();
    if (m_context) {
        m_context->shutdown();
        m_context->close(); // repeats the termination while it is interrupted
        m_context.reset();
    }
    // Clearing the path keeps a second call from removing the file again.
    if (!m_ipc_path.empty()) {
        zmq_utils::remove_socket_file(m_ipc_path, m_ipc_bound);
        m_ipc_path.clear();
    }
}

} // namespace orvo::network
