// Frames per second of 4K RGBA8 frames through the TCP frame stream (server on 127.0.0.1, one to
// four clients) against raw loopback TCP socket pairs moving the same bytes (one writer thread that
// writes each frame to every pair in turn, one reader thread per pair), as ratios; and the time
// send_data takes on the producer's thread, per receiver. Each side keeps at most `window` frames in
// flight per receiver, below the server's 8 slots, so no frame is dropped and both sides do the same
// work; the stream is warmed up before it is timed.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvo/network/client.h"
#include "orvo/network/server.h"

namespace {

using namespace orvo::network;
using namespace std::chrono_literals;

constexpr int window = 4;

image_header rgba8_4k() {
    image_header h;
    h.format = pixel_format::RGB8U;
    h.bytes_per_pixel = 4;
    h.width = 3840;
    h.height = 2160;
    return h;
}

// Frames delivered to each receiver, with a wait until every receiver has at least n.
struct deliveries {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::int64_t> done;
    explicit deliveries(std::size_t receivers) : done(receivers, 0) {}
    void one(std::size_t receiver) {
        {
            std::lock_guard lock(mutex);
            ++done[receiver];
        }
        cv.notify_all();
    }
    bool wait_all(std::int64_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] {
            for (const std::int64_t d : done)
                if (d < n)
                    return false;
            return true;
        });
    }
};

// One reused buffer: a client fills and commits its frames one at a time.
struct reuse_pool final : memory_pool {
    std::vector<std::uint8_t> data;
    deliveries& delivered;
    std::size_t index;
    reuse_pool(deliveries& d, std::size_t i) : delivered(d), index(i) {}
    int acquire(std::uint8_t** out, std::size_t size, std::uint8_t**, std::size_t, int) override {
        data.resize(size);
        *out = data.data();
        return 0;
    }
    void commit(int id, const image_header*) override {
        if (id >= 0)
            delivered.one(index);
    }
};

std::map<std::int64_t, double> g_raw_frames_per_second; // by receiver count

void report(benchmark::State& state, std::chrono::duration<double> elapsed, std::int64_t frames, bool baseline) {
    const double fps = static_cast<double>(frames) / elapsed.count();
    state.counters["frames_per_s"] = fps;
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * static_cast<std::int64_t>(rgba8_4k().frame_bytes()) * state.range(0));
    if (baseline) {
        g_raw_frames_per_second[state.range(0)] = fps;
        return;
    }
    const auto raw = g_raw_frames_per_second.find(state.range(0));
    if (raw != g_raw_frames_per_second.end())
        state.counters["vs_raw_tcp"] = fps / raw->second;
}

void BM_raw_tcp_pairs(benchmark::State& state) {
    const auto receivers = static_cast<std::size_t>(state.range(0));
    const image_header header = rgba8_4k();
    const std::size_t bytes = sizeof header + header.frame_bytes();
    std::vector<std::uint8_t> out(bytes, 0x42);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 8);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> writers, readers;
    for (std::size_t i = 0; i < receivers; ++i) {
        writers.push_back(::socket(AF_INET, SOCK_STREAM, 0));
        ::connect(writers.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        readers.push_back(::accept(listener, nullptr, nullptr));
    }

    deliveries delivered(receivers);
    std::vector<std::thread> reading;
    for (std::size_t i = 0; i < receivers; ++i) {
        reading.emplace_back([&, i] {
            std::vector<std::uint8_t> in(bytes);
            for (;;) {
                std::size_t got = 0;
                while (got < bytes) {
                    const ssize_t n = ::recv(readers[i], in.data() + got, bytes - got, 0);
                    if (n <= 0)
                        return;
                    got += static_cast<std::size_t>(n);
                }
                delivered.one(i);
            }
        });
    }

    std::int64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!delivered.wait_all(sent - window + 1)) {
            state.SkipWithError("raw receiver stalled");
            break;
        }
        for (const int w : writers) {
            std::size_t put = 0;
            while (put < bytes) {
                const ssize_t n = ::send(w, out.data() + put, bytes - put, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                put += static_cast<std::size_t>(n);
            }
        }
        ++sent;
    }
    delivered.wait_all(sent);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    for (const int w : writers) {
        ::shutdown(w, SHUT_RDWR);
        ::close(w);
    }
    for (auto& t : reading)
        t.join();
    for (const int r : readers)
        ::close(r);
    ::close(listener);
    report(state, elapsed, sent, true);
}

void BM_tcp_stream(benchmark::State& state) {
    const auto receivers = static_cast<std::size_t>(state.range(0));
    const image_header header = rgba8_4k();
    std::vector<std::uint8_t> pixels(header.frame_bytes(), 0x42);
    server s(0, "127.0.0.1");
    deliveries delivered(receivers);
    std::vector<std::unique_ptr<reuse_pool>> pools;
    std::vector<std::shared_ptr<client>> clients;
    // The first frame is cached and reaches every receiver as it registers.
    s.send_data(header, pixels.data(), pixels.size());
    for (std::size_t i = 0; i < receivers; ++i) {
        pools.push_back(std::make_unique<reuse_pool>(delivered, i));
        clients.push_back(std::make_shared<client>(*pools.back(), "127.0.0.1", s.port()));
        clients.back()->start({});
    }
    // Warm-up: every slot buffer of every session and the clients' buffers reach their size once.
    std::int64_t sent = 1;
    bool ready = delivered.wait_all(1);
    for (int i = 0; ready && i < 2 * 8; ++i) {
        ready = delivered.wait_all(sent - window + 1);
        s.send_data(header, pixels.data(), pixels.size());
        ++sent;
    }
    ready = ready && delivered.wait_all(sent);
    const std::int64_t warm = sent;
    if (!ready) {
        state.SkipWithError("receivers did not register");
    } else {
        std::chrono::duration<double> in_send{0};
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            if (!delivered.wait_all(sent - window + 1)) {
                state.SkipWithError("frames lost");
                break;
            }
            const auto t0 = std::chrono::steady_clock::now();
            s.send_data(header, pixels.data(), pixels.size());
            in_send += std::chrono::steady_clock::now() - t0;
            ++sent;
        }
        delivered.wait_all(sent);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double calls = static_cast<double>(sent - warm);
        state.counters["send_data_ms"] = in_send.count() * 1000.0 / calls;
        state.counters["send_data_ms_per_receiver"] = in_send.count() * 1000.0 / calls / static_cast<double>(receivers);
        report(state, elapsed, sent - warm, false);
    }
    for (auto& c : clients)
        c->stop();
    s.stop();
}

} // namespace

BENCHMARK(BM_raw_tcp_pairs)->Arg(1)->Arg(2)->Arg(4)->ArgName("receivers")->MinTime(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tcp_stream)->Arg(1)->Arg(2)->Arg(4)->ArgName("receivers")->MinTime(3)->UseRealTime()->Unit(benchmark::kMillisecond);
