// Frames per second and bytes per second of the ZeroMQ frame stream (TCP on 127.0.0.1 and IPC)
// against a raw loopback TCP socket pair moving the same bytes, and the sender's resident memory
// while one subscriber stalls. Each transport keeps at most `window` frames in flight, so that no
// frame is lost at a high-water mark and both sides measure the same work.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "orvo/network/client_zmq.h"
#include "orvo/network/server_zmq.h"

namespace {

using namespace orvo::network;
using namespace std::chrono_literals;

// The send loops wait until `sent - window + 1` frames are delivered before sending the next, so
// at most 4 are outstanding, the new one included. With sent = 4 the loop waits for 1 delivery;
// for the first four frames the target is zero or less and the wait returns at once.
constexpr int window = 4;

struct frame_size {
    std::uint32_t w, h;
};
frame_size size_of(const benchmark::State& state) {
    // Benchmark argument 0 selects 1080p and any other value selects 4K, which is why the argument
    // is registered under the name "4k".
    return state.range(0) == 0 ? frame_size{1920, 1080} : frame_size{3840, 2160};
}

image_header rgba8_header(frame_size s) {
    image_header h;
    h.format = pixel_format::RGB8U;
    h.bytes_per_pixel = 4;
    h.width = s.w;
    h.height = s.h;
    return h;
}

// Frames delivered so far, with a wait for the sender's window.
struct delivery {
    std::mutex mutex;
    std::condition_variable cv;
    std::int64_t done = 0;
    void one() {
        {
            std::lock_guard lock(mutex);
            ++done;
        }
        // Notifying after the lock is released lets the woken waiter take the mutex at once.
        cv.notify_all();
    }
    bool wait_for(std::int64_t n) {
        std::unique_lock lock(mutex);
        // False means that 10 seconds passed with fewer than n deliveries; callers treat that as a
        // stall or a lost frame. The predicate is checked before sleeping, so a delivery that came
        // earlier is not missed.
        return cv.wait_for(lock, 10s, [&] { return done >= n; });
    }
};

// Hands out one reused buffer: the receiver fills and commits frames one at a time.
struct reuse_pool final : memory_pool {
    std::vector<std::uint8_t> data;
    // Held by reference, so the delivery must outlive the pool and the client that commits into
    // it.
    delivery& delivered;
    explicit reuse_pool(delivery& d) : delivered(d) {}
    int acquire(std::uint8_t** out, std::size_t size, std::uint8_t**, std::size_t, int) override {
        // Once the buffer has the frame's size, resizing to the same size neither allocates nor
        // moves it. The same memory is handed out each time, so a frame must be finished before
        // the next acquire.
        data.resize(size);
        *out = data.data();
        return 0;
    }
    void commit(int id, const image_header*) override {
        // A negative id does not count as a delivery; acquire hands out only id 0.
        if (id >= 0)
            delivered.one();
    }
};

// Binds to port 0 so that the kernel picks a free port, reads the choice back with getsockname,
// and closes the socket so that the server can bind that port itself.
std::string kernel_chosen_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return std::to_string(ntohs(a.sin_port));
}

std::map<std::int64_t, double> g_raw_bytes_per_second; // by frame size, from the raw benchmark

void report(benchmark::State& state, std::size_t frame_bytes, std::chrono::duration<double> elapsed,
            std::int64_t frames, bool baseline) {
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * static_cast<std::int64_t>(frame_bytes));
    // Both transports count pixel bytes only, although the raw pair also moves the header, so the
    // two rates are formed the same way.
    const double bytes_per_second = static_cast<double>(frames) * static_cast<double>(frame_bytes) / elapsed.count();
    state.counters["frames_per_s"] = static_cast<double>(frames) / elapsed.count();
    if (baseline) {
        g_raw_bytes_per_second[state.range(0)] = bytes_per_second;
        return;
    }
    const auto raw = g_raw_bytes_per_second.find(state.range(0));
    // The ratio is left out when the raw benchmark has not run for this frame size, for example
    // when a filter excluded it.
    if (raw != g_raw_bytes_per_second.end())
        state.counters["vs_raw_tcp"] = bytes_per_second / raw->second;
}

void BM_raw_tcp_pair(benchmark::State& state) {
    const image_header header = rgba8_header(size_of(state));
    const std::size_t bytes = sizeof header + header.frame_bytes();
    std::vector<std::uint8_t> out(bytes, 0x42), in(bytes);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // One thread can both connect and accept here, because the kernel completes the connection
    // into the listener's backlog before accept is called.
    const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int reader = ::accept(listener, nullptr, nullptr);

    delivery delivered;
    // Checked only between frames; a receiver already blocked in recv is released by the socket
    // shutdown instead.
    std::atomic<bool> reading{true};
    std::thread receiver([&] {
        while (reading) {
            std::size_t got = 0;
            while (got < bytes) {
                // TCP keeps no frame boundaries, so partial reads are added up until header and
                // pixels are complete. Zero (the writer shut down) or an error ends the thread.
                const ssize_t n = ::recv(reader, in.data() + got, bytes - got, 0);
                if (n <= 0)
                    return;
                got += static_cast<std::size_t>(n);
            }
            delivered.one();
        }
    });

    std::int64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!delivered.wait_for(sent - window + 1)) {
            state.SkipWithError("raw receiver stalled");
            break;
        }
        std::size_t put = 0;
        while (put < bytes) {
            // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE
            // that would end the process. A send may take only part of the frame, hence the loop.
            const ssize_t n = ::send(writer, out.data() + put, bytes - put, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            put += static_cast<std::size_t>(n);
        }
        ++sent;
    }
    // The last frames may still be in flight, so the clock stops only after they arrive; otherwise
    // `sent` would count frames whose transfer was not timed.
    delivered.wait_for(sent);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    reading = false;
    ::shutdown(writer, SHUT_RDWR);
    ::close(writer);
    // The reader's descriptor is closed only after the join, so it stays valid for as long as the
    // thread may call recv on it.
    receiver.join();
    ::close(reader);
    ::close(listener);
    report(state, header.frame_bytes(), elapsed, sent, true);
}

void zmq_stream(benchmark::State& state, bool tcp) {
    const image_header header = rgba8_header(size_of(state));
    std::vector<std::uint8_t> pixels(header.frame_bytes(), 0x42);
    // The process id keeps the IPC names of simultaneous runs apart.
    const std::string id = tcp ? kernel_chosen_port() : "orvo_bench_" + std::to_string(::getpid());
    server_zmq server(id.c_str(), tcp ? server_zmq_type::tcp : server_zmq_type::ipc,
                      server_zmq_client_tracking::track_subscribers);
    delivery delivered;
    reuse_pool pool(delivered);
    // Declared after the pool and the delivery, so it is destroyed before the objects it uses.
    client_zmq client(pool, id.c_str(), tcp ? client_zmq_type::tcp : client_zmq_type::ipc);
    client.start({});
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Polls every millisecond for up to 10 seconds, so that connecting and subscribing stay
    // outside the timed section.
    while (!server.has_clients() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    if (!server.has_clients()) {
        state.SkipWithError("no subscriber");
        client.stop();
        server.stop();
        return;
    }

    std::int64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!delivered.wait_for(sent - window + 1)) {
            state.SkipWithError("frames lost");
            break;
        }
        server.send_data(header, pixels.data(), pixels.size());
        ++sent;
    }
    delivered.wait_for(sent);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    client.stop();
    server.stop();
    report(state, header.frame_bytes(), elapsed, sent, false);
}

void BM_zmq_tcp(benchmark::State& state) { zmq_stream(state, true); }
void BM_zmq_ipc(benchmark::State& state) { zmq_stream(state, false); }

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // Skips the six characters of "VmRSS:"; stol then passes over the blanks and stops at the
    // unit. Without such a line the result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The sender's resident memory after 200 frames of 1080p RGBA8 with one subscriber, in another
// process, that never reads.
void BM_zmq_sender_memory_stalled_subscriber(benchmark::State& state) {
    const std::string port = kernel_chosen_port();
    int quit[2];
    if (::pipe(quit) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    // The port is chosen before the fork so that both processes know it. The child creates its own
    // ZeroMQ context, since one cannot be carried across a fork, and leaves through _exit so that
    // the parent's exit handlers do not run twice.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(quit[1]);
        {
            zmq::context_t ctx;
            zmq::socket_t sub(ctx, zmq::socket_type::sub);
            // The queue limit and the small kernel buffer keep the backlog on the sender's side.
            // They are set before connect because the high-water mark applies only to later
            // connections.
            sub.set(zmq::sockopt::rcvhwm, 1);
            sub.set(zmq::sockopt::rcvbuf, 64 * 1024);
            sub.set(zmq::sockopt::linger, 0);
            sub.connect("tcp://127.0.0.1:" + port);
            sub.set(zmq::sockopt::subscribe, "");
            // Blocks until the parent closes its write end, which gives end of file. The child
            // closed its own copy of that end first, or this read would never return.
            char c;
            (void)::read(quit[0], &c, 1); // until the parent is done
        }
        ::_exit(0);
    }
    ::close(quit[0]);

    const image_header header = rgba8_header({1920, 1080});
    std::vector<std::uint8_t> pixels(header.frame_bytes(), 0x42);
    for (auto _ : state) {
        // Taken after the pixel buffer is filled and before the server exists, so the source frame
        // is not counted as growth.
        const long before = resident_kib();
        server_zmq server(port.c_str(), server_zmq_type::tcp, server_zmq_client_tracking::track_subscribers);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!server.has_clients() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        for (int i = 0; i < 200; ++i) {
            server.send_data(header, pixels.data(), pixels.size());
            std::this_thread::sleep_for(2ms); // lets the I/O thread fill the queue as a live producer would
        }
        const long after = resident_kib();
        state.counters["sender_rss_growth_MiB"] = static_cast<double>(after - before) / 1024.0;
        // Dividing the growth by this gives roughly how many frames' worth of memory the sender
        // gained.
        state.counters["frame_MiB"] = static_cast<double>(pixels.size()) / (1024.0 * 1024.0);
        const auto t0 = std::chrono::steady_clock::now();
        server.stop();
        // Times stop while the subscriber is still connected and not reading.
        state.counters["stop_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    ::close(quit[1]);
    ::waitpid(child, nullptr, 0);
}

} // namespace

// Registered first so that the raw rates are stored before the ZeroMQ cases look them up. Real
// time is used because much of the work happens on other threads.
BENCHMARK(BM_raw_tcp_pair)->Arg(0)->Arg(1)->ArgName("4k")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zmq_tcp)->Arg(0)->Arg(1)->ArgName("4k")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zmq_ipc)->Arg(0)->Arg(1)->ArgName("4k")->UseRealTime()->Unit(benchmark::kMillisecond);
// One iteration is a whole run of 200 frames, at least 0.4 s of pauses, and its counters are
// assigned rather than summed.
BENCHMARK(BM_zmq_sender_memory_stalled_subscriber)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
