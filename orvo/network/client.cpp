/*
 * Receives frames from a TCP stream as a chain of asynchronous reads: header, pixels, then audio
 * if the header announces it, and back to the next header. Each read is started by the handler of
 * the one before, so a single read is pending at a time and the frame's state in the members needs
 * no lock. Pixels and audio go straight into the pool's buffers, or through a scratch buffer when
 * the pool gives none. start queues the first read before the network thread runs; stop waits for
 * that thread before it frees the context.
 */
#include "orvo/network/client.h"

#include <algorithm>
#include <new>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include "orvo/core/logger.h"
#include "orvo/core/utils.h"

namespace orvo::network {

namespace asio = boost::asio;
using asio::ip::tcp;

// The io context is declared first because the socket, the resolver and the timer are built on it;
// members are destroyed in reverse order, so it also goes last.
struct asio_context {
    asio::io_context m_ioservice;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    tcp::socket m_socket{m_ioservice};
    tcp::resolver m_resolver{m_ioservice};
    // Members of the idle deadline; used on the network thread only.
    asio::steady_timer m_idle_timer{m_ioservice};
    std::chrono::steady_clock::time_point m_last_activity{};
    bool m_ended = false;

    ~asio_context() {
        // Released in this order: resolver, socket, work guard, io context.
        m_idle_timer.cancel();
        boost::system::error_code ignored;
        m_socket.close(ignored);
        m_work.reset();
    }
};

namespace {

std::int64_t system_time_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* check_text(header_check check) {
    switch (check) {
    case header_check::bad_id: return "not an ImageHeader035 header";
    case header_check::no_frame: return "no valid frame size";
    case header_check::audio_too_big: return "audio block above 64 MiB";
    case header_check::over_cap: return "frame above the size cap";
    case header_check::ok: break;
    }
    return "ok";
}

// Exact reads that note the time of every piece that arrives (for the idle deadline).
struct exactly {
    std::size_t total;
    std::chrono::steady_clock::time_point* last_activity;
    // Asio asks before the first read and after each piece how many bytes it may still take; 0
    // completes the read. With total 1000 and done 400 the answer is 600. Because of that first
    // call, beginning a read counts as activity too.
    std::size_t operator()(const boost::system::error_code& ec, std::size_t done) const {
        *last_activity = std::chrono::steady_clock::now();
        return ec || done >= total ? 0 : total - done;
    }
};

} // namespace

client::client(memory_pool& pool, std::string host, std::int32_t port, std::chrono::milliseconds idle_deadline)
    : m_context(std::make_unique<asio_context>()), m_pool(pool), m_host(std::move(host)), m_port(port),
      m_idle_deadline(idle_deadline) {}

client::~client() { stop(); }

bool client::start(std::function<void()> on_event) {
    // A failed connect leaves the context and no worker, so start may be tried again; after stop
    // the context is gone and start is refused for good.
    if (!m_context || m_worker.valid()) {
        core::log()->error("client::start() Exception: {}", m_context ? "already started" : "stopped");
        return false;
    }
    try {
        const auto endpoints = m_context->m_resolver.resolve(m_host, std::to_string(m_port));
        asio::connect(m_context->m_socket, endpoints);
    } catch (const std::exception& e) {
        core::log()->error("client::start() Exception: {}", e.what());
        return false;
    } catch (...) {
        core::log()->error("client::start() Unknown Exception");
        return false;
    }
    m_on_event = std::move(on_event);
    // This only queues the read, which completes once run() is called below; the client must
    // already be held by a shared_ptr.
    read_header();
    m_context->m_work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        m_context->m_ioservice.get_executor());
    if (m_idle_deadline.count() > 0)
        arm_idle_timer();
    asio::io_context& io = m_context->m_ioservice;
    m_worker = std::async(std::launch::async, [&io] {
        core::utils::set_thread_name("network.client");
        io.run();
    });
    return true;
}

void client::stop() {
    core::log()->debug("client::stop()");
    if (!m_context)
        return;
    m_context->m_work.reset();
    if (m_worker.valid()) {
        // The socket is closed on the network thread, which alone touches it while it runs.
        asio_context* ctx = m_context.get();
        // Stopping the io context makes run() return without calling the handlers still queued, so
        // the read aborted by this close raises no on_event.
        asio::post(ctx->m_ioservice, [ctx] {
            boost::system::error_code ignored;
            ctx->m_idle_timer.cancel();
            ctx->m_socket.close(ignored);
            ctx->m_ioservice.stop();
        });
        m_worker.wait();
    }
    boost::system::error_code ignored;
    // Needed when the posted handler did not run: after an ended stream, dropping the work guard
    // can let run() return first. It also covers a client that never started.
    m_context->m_socket.close(ignored);
    if (!m_context->m_ioservice.stopped())
        m_context->m_ioservice.stop();
    // Frees the handlers that never ran, with the shared references they hold, and marks the
    // client as stopped for start and for a second stop.
    m_context.reset();
}

// No read is started after this, which is what limits on_event to one call. The network thread
// stays in run(), held there by the work guard, until stop.
void client::end_stream() {
    // A timer that has expired with its handler already queued can no longer be cancelled; the
    // handler sees this flag instead.
    m_context->m_ended = true;
    m_context->m_idle_timer.cancel();
    if (m_on_event)
        m_on_event();
}

void client::arm_idle_timer() {
    m_context->m_last_activity = std::chrono::steady_clock::now();
    wait_idle(m_context->m_last_activity + m_idle_deadline);
}

// The timer is not moved for every piece that arrives; when it expires it looks at the last
// activity and waits on if that was recent enough. With a deadline of 5000 ms and the last
// activity at 3000, it wakes at 5000, waits until 8000 and closes the socket then.
void client::wait_idle(std::chrono::steady_clock::time_point until) {
    m_context->m_idle_timer.expires_at(until);
    m_context->m_idle_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        asio_context& c = *self->m_context;
        if (ec || c.m_ended)
            return;
        const auto idle_until = c.m_last_activity + self->m_idle_deadline;
        if (std::chrono::steady_clock::now() < idle_until) {
            self->wait_idle(idle_until);
            return;
        }
        core::log()->warn("client: no data from {}:{} for {} ms, stream ended", self->m_host, self->m_port,
                          self->m_idle_deadline.count());
        // The pending read fails and ends the stream.
        boost::system::error_code ignored;
        c.m_socket.close(ignored);
    });
}

void client::read_header() {
    asio_context& ctx = *m_context;
    asio::async_read(ctx.m_socket, asio::buffer(&m_header, sizeof m_header),
                     exactly{sizeof m_header, &ctx.m_last_activity},
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                         if (ec) {
                             self->end_stream();
                             return;
                         }
                         core::log()->debug("client::read_header {}x{}x{}", self->m_header.width, self->m_header.height,
                                            self->m_header.bytes_per_pixel & 7);
                         self->m_header.receive_time = system_time_us();
                         self->read_data();
                     });
}

void client::discard(std::size_t size, std::function<void(std::size_t)> done) {
    discard_step(size, size, std::move(done));
}

// Reads one chunk and calls itself from the completion. For 2,621,440 bytes the chunks are
// 1,048,576, 1,048,576 and 524,288; then left is 0 and done gets the full 2,621,440. A size of 0
// calls done at once.
void client::discard_step(std::size_t left, std::size_t total, std::function<void(std::size_t)> done) {
    if (left == 0) {
        done(total);
        return;
    }
    // Allocated for the first refused frame and kept. A bad_alloc here reaches the catch around
    // discard, as the first step runs inside that call.
    if (m_scratch.empty())
        m_scratch.resize(scratch_bytes);
    const std::size_t chunk = std::min(left, m_scratch.size());
    asio_context& ctx = *m_context;
    asio::async_read(ctx.m_socket, asio::buffer(m_scratch.data(), chunk), exactly{chunk, &ctx.m_last_activity},
                     [self = shared_from_this(), left, total, chunk,
                      done = std::move(done)](const boost::system::error_code& ec, std::size_t) mutable {
                         if (ec) {
                             self->end_stream();
                             return;
                         }
                         self->discard_step(left - chunk, total, std::move(done));
                     });
}

void client::read_data() {
    const header_check check = validate_received(m_header);
    if (check != header_check::ok) {
        core::log()->error("client::read_data: header refused ({}): {}x{} format {} audio {}, stream ended",
                           check_text(check), m_header.width, m_header.height, static_cast<int>(m_header.format),
                           m_header.audio_size);
        end_stream();
        return;
    }
    const std::size_t expected = static_cast<std::size_t>(m_header.frame_bytes());
    const std::size_t audio_size = static_cast<std::size_t>(m_header.audio_size);
    std::uint8_t* data = nullptr;
    m_audio = nullptr;
    try {
        m_request_id = m_pool.acquire(&data, expected, audio_size > 0 ? &m_audio : nullptr, audio_size, 0);
    } catch (const std::bad_alloc&) {
        core::log()->error("client::read_data: out of memory for a frame of {} + {} bytes, stream ended", expected,
                           audio_size);
        end_stream();
        return;
    }
    if (m_request_id >= 0 && (!data || (audio_size > 0 && !m_audio))) {
        core::log()->error("client::read_data: pool granted request {} without buffers, frame dropped", m_request_id);
        m_request_id = -1;
    }
    // Shared by both ways of reading the pixels. A frame with audio is not committed here, as its
    // audio bytes come next on the stream.
    auto after_pixels = [self = shared_from_this(), expected](std::size_t got) {
        core::log()->debug("client::read_data read({}) == expected_size({}) req_id({})", got, expected,
                           self->m_request_id);
        if (self->m_header.audio_size > 0) {
            self->read_audio_data();
            return;
        }
        if (self->m_request_id >= 0)
            self->m_pool.commit(self->m_request_id, &self->m_header);
        // commit was given a pointer to m_header, which this read overwrites, so the pool must be
        // finished with it when commit returns.
        self->read_header();
    };
    // TCP has no frame boundaries: unless a refused frame's bytes are read too, the next header
    // would be taken from its pixels.
    if (m_request_id < 0) {
        try {
            discard(expected, std::move(after_pixels));
        } catch (const std::bad_alloc&) {
            core::log()->error("client::read_data: out of memory for the scratch buffer, stream ended");
            end_stream();
        }
        return;
    }
    asio_context& ctx = *m_context;
    asio::async_read(ctx.m_socket, asio::buffer(data, expected), exactly{expected, &ctx.m_last_activity},
                     [self = shared_from_this(), after = std::move(after_pixels)](const boost::system::error_code& ec,
                                                                                  std::size_t got) {
                         if (ec) {
                             self->end_stream();
                             return;
                         }
                         after(got);
                     });
}

// Continues the frame begun by read_data, with its m_request_id and m_audio; entered only when
// audio_size is above 0.
void client::read_audio_data() {
    const std::size_t expected = static_cast<std::size_t>(m_header.audio_size);
    auto after_audio = [self = shared_from_this(), expected](std::size_t got) {
        core::log()->debug("client::read_data read({}) == expected_size({}) req_id({})", got, expected,
                           self->m_request_id);
        if (self->m_request_id >= 0)
            self->m_pool.commit(self->m_request_id, &self->m_header);
        self->read_header();
    };
    // The id is still negative for a refused frame, whose audio has to leave the stream as well.
    if (m_request_id < 0) {
        try {
            discard(expected, std::move(after_audio));
        } catch (const std::bad_alloc&) {
            core::log()->error("client::read_data: out of memory for the scratch buffer, stream ended");
            end_stream();
        }
        return;
    }
    asio_context& ctx = *m_context;
    asio::async_read(ctx.m_socket, asio::buffer(m_audio, expected), exactly{expected, &ctx.m_last_activity},
                     [self = shared_from_this(), after = std::move(after_audio)](const boost::system::error_code& ec,
                                                                                 std::size_t got) {
                         if (ec) {
                             self->end_stream();
                             return;
                         }
                         after(got);
                     });
}

} // namespace orvo::network
