// Frames per second of 4K RGBA8 frames through the TCP frame stream (server on 127.0.0.1, one to
// four clients) against raw loopback TCP socket pairs moving the same bytes (one writer thread that
// writes each frame to every pair in turn, one reader thread per pair), as ratios; and the time
// send_data takes on the producer's thread, per receiver. Each side keeps at most `window` frames in
// flight per receiver, below the server's 8 slots, so no frame is dropped and both sides do the same
// work; the stream is warmed up before it is timed.
// BM_connection_burst: 16 receivers connect at once to a 1080p RGBA8 stream at 60 frames a second
// that one receiver reads; each takes the cached frame and leaves. Per burst, the longest wait
// between two send_data returns on the producer's thread, from the first connection until every
// newcomer has its frame and 5 more frames have gone out; the ordinary wait is 16.7 ms.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

image_header rgba8_1080p() {
    image_header h = rgba8_4k();
    h.width = 1920;
    h.height = 1080;
    return h;
}

// Reads `bytes` from a loopback connection to `port`, then closes it; false when the stream broke.
bool take_one_frame(std::uint16_t port, std::size_t bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool whole = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    std::vector<std::uint8_t> in(bytes);
    std::size_t got = 0;
    while (whole && got < bytes) {
        const ssize_t n = ::recv(fd, in.data() + got, bytes - got, 0);
        whole = n > 0;
        got += whole ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    return whole;
}

void BM_connection_burst(benchmark::State& state) {
    constexpr std::size_t newcomers = 16;
    constexpr auto frame_time = std::chrono::microseconds(16667);
    const image_header header = rgba8_1080p();
    std::vector<std::uint8_t> pixels(header.frame_bytes(), 0x42);
    server s(0, "127.0.0.1", 2 * newcomers + 1);
    deliveries delivered(1);
    reuse_pool pool(delivered, 0);
    const auto steady = std::make_shared<client>(pool, "127.0.0.1", s.port());
    s.send_data(header, pixels.data(), pixels.size()); // the cached frame
    steady->start({});
    if (!delivered.wait_all(1)) {
        state.SkipWithError("the steady receiver did not register");
        steady->stop();
        return;
    }
    std::vector<double> longest_ms;
    auto next = std::chrono::steady_clock::now();
    const auto send_paced = [&] {
        std::this_thread::sleep_until(next);
        s.send_data(header, pixels.data(), pixels.size());
        const auto now = std::chrono::steady_clock::now();
        next = std::max(next + frame_time, now);
        return now;
    };
    for (int i = 0; i < 30; ++i) // warm-up: the frame buffers reach their size
        send_paced();
    for (auto _ : state) {
        std::atomic<std::size_t> done{0}, whole{0};
        std::vector<std::thread> burst;
        auto last = send_paced();
        for (std::size_t i = 0; i < newcomers; ++i)
            burst.emplace_back([&] {
                whole += take_one_frame(s.port(), sizeof header + header.frame_bytes()) ? 1 : 0;
                ++done;
            });
        std::chrono::steady_clock::duration longest{};
        int after = 0;
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (after < 5 && std::chrono::steady_clock::now() < give_up) {
            const auto now = send_paced();
            longest = std::max(longest, now - last);
            last = now;
            after += done == newcomers ? 1 : 0;
        }
        for (auto& t : burst)
            t.join();
        if (whole != newcomers) {
            state.SkipWithError("a newcomer did not get its frame");
            break;
        }
        longest_ms.push_back(std::chrono::duration<double, std::milli>(longest).count());
        for (int i = 0; i < 10; ++i) // the newcomers' sessions are let go
            send_paced();
    }
    steady->stop();
    s.stop();
    if (longest_ms.empty())
        return;
    std::sort(longest_ms.begin(), longest_ms.end());
    state.counters["longest_wait_ms_median"] = longest_ms[longest_ms.size() / 2];
    state.counters["longest_wait_ms_worst"] = longest_ms.back();
    state.counters["ordinary_wait_ms"] = 1000.0 * std::chrono::duration<double>(frame_time).count();
}

} // namespace

BENCHMARK(BM_connection_burst)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_tcp_pairs)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("receivers")
    ->MinTime(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tcp_stream)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("receivers")
    ->MinTime(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
