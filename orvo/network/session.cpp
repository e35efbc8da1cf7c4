#include "orvo/network/session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "orvo/core/logger.h"

namespace orvo::network {

namespace {

constexpr int free_slot_attempts = 10;
// A receiver that has acknowledged nothing for this long while probes or retransmissions go
// unanswered is gone.
constexpr std::uint32_t gone_after_ms = 30000;

// Writes everything that is left in each system call, not Asio's default of 64 KiB per call, and
// counts what the socket has accepted so far into `written` (which stood at `base` when the write
// began; one write is in flight at a time). Asio asks before each call but not after the last one:
// the completion handler stores the final count.
struct all_remaining {
    std::size_t total;
    std::atomic<std::uint64_t>* written;
    std::uint64_t base;
    std::size_t operator()(const boost::system::error_code& ec, std::size_t done) const {
        written->store(base + done, std::memory_order_relaxed);
        return ec || done >= total ? 0 : total - done;
    }
};

// False, with a line, when the receiver's socket has closed (a debug line for the audio form).
bool still_open(const boost::asio::ip::tcp::socket& socket, bool audio_form, log_lines& lines) {
    if (socket.is_open())
        return true;
    lines.add(audio_form ? spdlog::level::debug : spdlog::level::err, "send_data !is_active()");
    return false;
}

} // namespace

session::session(asio_server_context& context) : m_socket(std::move(context.m_socket)), m_closed(!m_socket) {
    for (std::int32_t i = 0; i < m_slot_count; ++i)
        m_free_slots.enqueue(i);
    core::log()->debug("session::session");
}

session::~session() { core::log()->debug("session::~session"); }

void session::send_data(const image_header& header, const std::uint8_t* data, std::size_t size) {
    queue_frame(header, data, size, nullptr, 0, false);
}

void session::send_data(const image_header& header, const std::uint8_t* data, std::size_t size,
                        const std::uint8_t* audio, std::size_t audio_size) {
    queue_frame(header, data, size, audio, audio_size, true);
}

void session::send_data(const image_header& header, const std::vector<std::uint8_t>& data) {
    if (!data.empty())
        send_data(header, data.data(), data.size());
}

void session::send_data(const image_header& header, const std::vector<std::uint8_t>& data,
                        const std::vector<std::uint8_t>& audio) {
    if (data.empty())
        return;
    if (audio.empty())
        send_data(header, data.data(), data.size(), nullptr, 0);
    else
        send_data(header, data.data(), data.size(), audio.data(), audio.size());
}

void session::queue_frame(const image_header& header, const std::uint8_t* data, std::size_t size,
                          const std::uint8_t* audio, std::size_t audio_size, bool audio_form) {
    log_lines lines; // written once the lock is let go
    // The slot is filled under the lock, so that close cannot release it meanwhile.
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    const std::uint64_t bytes = header.frame_bytes();
    if (bytes == 0)
        return;
    if (!still_open(*m_socket, audio_form, lines))
        return;
    // The write sends frame_bytes() + audio_size bytes: never more than the caller handed over.
    if (!data || size < bytes || header.audio_size != audio_size || (audio_size > 0 && !audio)) {
        lines.add(spdlog::level::err,
                  "session::send_data: frame dropped: header asks for {} pixel and {} audio bytes, given {} and {}",
                  bytes, header.audio_size, data ? size : 0, audio ? audio_size : 0);
        return;
    }
    queue_slot_locked(header, copy_payload(data, static_cast<std::size_t>(bytes), audio, audio_size), lines);
}

void session::send_shared(const image_header& header, frame_payload payload, log_lines& lines, bool audio_form) {
    std::lock_guard lock(m_mutex);
    if (m_closed || header.frame_bytes() == 0 || !payload)
        return;
    if (!still_open(*m_socket, audio_form, lines))
        return;
    queue_slot_locked(header, std::move(payload), lines);
}

void session::queue_slot_locked(const image_header& header, frame_payload payload, log_lines& lines) {
    note_taken_locked(std::chrono::steady_clock::now());
    std::int32_t slot = -1;
    int attempts = free_slot_attempts;
    while (attempts-- > 0 && !m_free_slots.try_dequeue(slot)) {
    }
    if (slot < 0) {
        lines.add(spdlog::level::err, "send_data try_times <= 0");
        // A slow receiver keeps its connection and sees gaps; one that is gone is let go.
        if (peer_gone_locked()) {
            lines.add(spdlog::level::warn, "session: the receiver has not acknowledged anything for {} s; closing it",
                      gone_after_ms / 1000);
            // On a producer's thread, while the io thread may be in a write on the socket.
            close_later_locked();
        }
        return;
    }
    m_headers[slot].copy_from(header);
    m_payloads[slot] = std::move(payload);
    // Each slot is in one place at a time, so the ring never holds more than slot_count.
    m_ready_slots[(m_ready_first + m_ready_count) % slot_count] = slot;
    ++m_ready_count;
    if (!m_writing)
        m_writing = do_write_header(lines);
}

bool session::peer_gone_locked() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (m_closed || ::getsockopt(m_socket->native_handle(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    // A live receiver answers every zero-window probe and retransmission at once, however slowly it
    // reads; these counts restart with each acknowledgement.
    const bool unanswered = info.tcpi_probes >= 2 || info.tcpi_retransmits >= 2;
    return unanswered && info.tcpi_last_ack_recv >= gone_after_ms;
}

bool session::do_write_header(log_lines& lines) {
    if (m_closed)
        return false;
    lines.add(spdlog::level::debug, "do_write_header...");
    if (m_ready_count == 0)
        return false;
    auto self = shared_from_this();
    const std::int32_t slot = m_ready_slots[m_ready_first];
    m_ready_first = (m_ready_first + 1) % slot_count;
    --m_ready_count;
    const std::uint64_t base = m_written.load();
    boost::asio::async_write(*m_socket, boost::asio::buffer(&m_headers[slot], sizeof(image_header)),
                             all_remaining{sizeof(image_header), &m_written, base},
                             [self, slot, base](const boost::system::error_code& ec, std::size_t written) {
                                 log_lines lines;
                                 std::unique_lock lock(self->m_mutex);
                                 self->m_written.store(base + written);
                                 self->note_taken_locked(std::chrono::steady_clock::now());
                                 if (ec) {
                                     self->close_locked();
                                     self->m_writing = false;
                                     return;
                                 }
                                 lines.add(spdlog::level::debug, "do_write_header done [{}]", written);
                                 self->do_write_data(slot, lock, lines);
                             });
    return true;
}

void session::do_write_data(std::int32_t slot, std::unique_lock<std::mutex>& lock, log_lines& lines) {
    if (m_closed) {
        m_writing = false;
        return;
    }
    lines.add(spdlog::level::debug, "do_write_data...");
    auto self = shared_from_this();
    const std::size_t total = static_cast<std::size_t>(m_headers[slot].frame_bytes() + m_headers[slot].audio_size);
    // The pending write holds its own reference to the bytes, whatever becomes of the slot.
    frame_payload bytes = m_payloads[slot];
    const std::size_t size = std::min(total, bytes->size());
    const std::uint64_t base = m_written.load();
    // Starting the write may hand megabytes to the socket at once: producers, the accept thread and
    // the server's lock must not wait for that. Only this thread closes the socket or starts a
    // write on it while the chain runs, so the socket is used safely without the lock.
    lock.unlock();
    boost::asio::async_write(*m_socket, boost::asio::buffer(bytes->data(), size), all_remaining{size, &m_written, base},
                             [self, slot, bytes, base](const boost::system::error_code& ec, std::size_t written) {
                                 log_lines lines;
                                 std::lock_guard lock(self->m_mutex);
                                 self->m_written.store(base + written);
                                 self->note_taken_locked(std::chrono::steady_clock::now());
                                 self->m_payloads[slot].reset();
                                 if (!ec) {
                                     lines.add(spdlog::level::debug, "do_write_data OK [{}]", written);
                                     self->m_free_slots.enqueue(slot);
                                 } else {
                                     self->close_locked();
                                 }
                                 // Taken under the same lock as the producers' check of m_writing,
                                 // so a slot queued meanwhile is never left behind.
                                 self->m_writing = self->do_write_header(lines);
                             });
}

void session::watch_peer() {
    std::lock_guard lock(m_mutex);
    read_peer_locked();
}

void session::read_peer_locked() {
    if (m_closed)
        return;
    auto self = shared_from_this();
    m_socket->async_read_some(
        boost::asio::buffer(m_peer_bytes), [self](const boost::system::error_code& ec, std::size_t) {
            log_lines lines;
            std::lock_guard lock(self->m_mutex);
            if (self->m_closed)
                return;
            if (!ec) {
                self->read_peer_locked();
                return;
            }
            // The receiver will send nothing more; it may still read.
            if (ec == boost::asio::error::eof) {
                self->watch_hang_up_locked();
                return;
            }
            lines.add(spdlog::level::debug, "session: the receiver's connection broke ({})", ec.message());
            self->close_locked();
        });
}

void session::watch_hang_up_locked() {
    if (m_closed)
        return;
    auto self = shared_from_this();
    m_socket->async_wait(boost::asio::socket_base::wait_error, [self](const boost::system::error_code& ec) {
        log_lines lines;
        std::lock_guard lock(self->m_mutex);
        if (self->m_closed || ec == boost::asio::error::operation_aborted)
            return;
        if (!ec && !self->hung_up_locked()) {
            self->watch_hang_up_locked(); // urgent data, not an end
            return;
        }
        lines.add(spdlog::level::debug, "session: the receiver has hung up");
        self->close_locked();
    });
}

bool session::hung_up_locked() const {
    pollfd pf{m_socket->native_handle(), 0, 0};
    return ::poll(&pf, 1, 0) != 0 && (pf.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

int session::note_taken_locked(std::chrono::steady_clock::time_point now) {
    // On a TCP socket: the bytes written that its far end has not acknowledged yet.
    int queued = 0;
    if (m_closed || ::ioctl(m_socket->native_handle(), TIOCOUTQ, &queued) != 0 || queued < 0)
        return -1;
    // The count of accepted bytes may lag the socket's queue for a moment: that only makes the
    // acknowledged count look smaller.
    const std::uint64_t written = m_written.load(std::memory_order_relaxed);
    const auto in_queue = static_cast<std::uint64_t>(queued);
    if (written >= in_queue && written - in_queue > m_taken) {
        m_taken = written - in_queue;
        m_taken_at = now;
    }
    return queued;
}

session::starvation session::starved(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    const int queued = note_taken_locked(now);
    if (m_closed)
        return {};
    return {now - m_taken_at, m_writing || queued > 0};
}

void session::count_idle_from(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    m_taken_at = now;
}

void session::close() {
    std::lock_guard lock(m_mutex);
    close_later_locked();
}

void session::close_later_locked() {
    if (m_closed)
        return;
    m_closed = true;
    boost::asio::post(m_socket->get_executor(), [self = shared_from_this()] {
        std::lock_guard lock(self->m_mutex);
        self->close_locked();
    });
}

void session::close_now() {
    std::lock_guard lock(m_mutex);
    close_locked();
}

void session::close_locked() {
    m_closed = true;
    if (m_socket && m_socket->is_open()) {
        // The write, read or wait in flight completes with an error on the socket, which stays.
        boost::system::error_code ec;
        m_socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        m_socket->close(ec);
    }
    // A write in flight holds its own reference to the bytes it sends; the slots' go now.
    for (auto& payload : m_payloads)
        payload.reset();
}

bool session::is_active() {
    // Without the lock, so that the server never waits for a session's write: the socket is open
    // until close_locked, which marks the session closed first.
    return !m_closed;
}

} // namespace orvo::network
