// UDP sender discovery: the listener's table rules on records handed to it directly, and a sender
// and a listener on 127.0.0.1 with the broadcast limited to 127.255.255.255.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "orvo/network/broadcast_client.h"
#include "orvo/network/broadcast_server.h"
#include "tests/network/tcp_test_support.h"

namespace orvo::test {
namespace {

using network::broadcast_client;
using network::broadcast_server;
using network::BroadcastInfo;

std::int64_t system_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Builds the bytes of a datagram. The buffer first gets at least the size of the struct, so that
// the copy fits, and is then cut if needed: size 171 drops the last of the 172 bytes, size 2000
// leaves 0xCC after the struct. Fields not set here keep what BroadcastInfo gives them.
std::vector<std::uint8_t> record(std::uint32_t port, std::uint8_t fill = 0x11,
                                 std::size_t size = sizeof(BroadcastInfo)) {
    BroadcastInfo info;
    info.port = port;
    std::memset(info.sender_8, fill, sizeof info.sender_8);
    std::memset(info.sender_44, fill, sizeof info.sender_44);
    info.last_seen = 42;                // the listener's to write
    std::memcpy(info.ip, "1.2.3.4", 8); // likewise
    std::vector<std::uint8_t> bytes(std::max(size, sizeof info), 0xCC);
    std::memcpy(bytes.data(), &info, sizeof info);
    bytes.resize(size);
    return bytes;
}

// The key is the address passed with the datagram and the port named in the record, so two ports
// at one address make two entries. The ip and last_seen written into the record must not survive:
// the clock readings around the first take enclose the only time its entry may carry.
TEST(discovery, a_record_creates_an_entry_keyed_by_sender_and_port) {
    broadcast_client c;
    const std::int64_t before = system_us();
    ASSERT_TRUE(c.take(record(5000), "10.0.0.7"));
    const std::int64_t after = system_us();
    ASSERT_TRUE(c.take(record(5001, 0x22), "10.0.0.7"));
    const auto table = c.table();
    ASSERT_EQ(table.size(), 2u);
    const BroadcastInfo& e = table.at("10.0.0.7:5000");
    EXPECT_STREQ(e.ip, "10.0.0.7");
    const std::int64_t seen = e.last_seen; // a packed field: copied before comparing
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, after);
    EXPECT_EQ(e.sender_8[0], 0x11); // sender-defined bytes as they came
    EXPECT_EQ(e.sender_44[127], 0x11);
    EXPECT_EQ(table.at("10.0.0.7:5001").sender_8[0], 0x22);
}

TEST(discovery, records_the_listener_ignores_leave_the_table_unchanged) {
    auto bad_version = record(5000);
    bad_version[4] = 2;
    auto bad_magic = record(5000);
    bad_magic[0] = 'X';
    struct row {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const row rows[] = {
        {"version 2", bad_version}, {"another magic", bad_magic},  {"171 bytes", record(5000, 0x11, 171)},
        {"port 0", record(0)},      {"port 65536", record(65536)}, {"empty", {}},
    };
    // Each row gets a fresh client with one valid entry: a size of 1 afterwards shows that the
    // refused bytes neither added an entry nor removed the one there.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        broadcast_client c;
        ASSERT_TRUE(c.take(record(7000), "10.0.0.1"));
        EXPECT_FALSE(c.take(r.bytes, "10.0.0.7"));
        EXPECT_EQ(c.table().size(), 1u);
    }
}

TEST(discovery, a_long_datagram_updates_the_entry_from_its_first_172_bytes) {
    broadcast_client c;
    ASSERT_TRUE(c.take(record(5000, 0x11), "10.0.0.7"));
    ASSERT_TRUE(c.take(record(5000, 0x33, 2000), "10.0.0.7"));
    const auto table = c.table();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at("10.0.0.7:5000").sender_44[127], 0x33);
}

TEST(discovery, the_table_keeps_the_256_most_recently_refreshed_senders) {
    broadcast_client c;
    // 300 ports against room for 256 push out 44. From port 101 on, port 1 is taken again after
    // each new one, so it is never the oldest, and the ones to go are 2 to 45.
    for (std::uint32_t port = 1; port <= 300; ++port) {
        ASSERT_TRUE(c.take(record(port), "10.0.0.9"));
        if (port > 100) {
            ASSERT_TRUE(c.take(record(1), "10.0.0.9")); // port 1 keeps being refreshed
        }
    }
    const auto table = c.table();
    EXPECT_EQ(table.size(), broadcast_client::max_entries);
    EXPECT_TRUE(table.count("10.0.0.9:1"));
    EXPECT_FALSE(table.count("10.0.0.9:2"));
    EXPECT_FALSE(table.count("10.0.0.9:45")); // 2..45 went first
    EXPECT_TRUE(table.count("10.0.0.9:46"));
    EXPECT_TRUE(table.count("10.0.0.9:300"));
    c.clear();
    EXPECT_TRUE(c.table().empty());
}

TEST(discovery, a_sender_is_found_through_a_loopback_broadcast) {
    broadcast_client listener;
    // Port 0 lets the system pick a free one, which local_port then reports for the sending side.
    ASSERT_TRUE(listener.listen(0));
    const std::uint16_t port = listener.local_port();
    {
        // Some systems refuse broadcasts even on loopback; only then is there nothing to test.
        network::UdpBroadcast probe;
        ASSERT_TRUE(probe.Open("127.255.255.255", port));
        const std::uint8_t nothing[1] = {0};
        // The probe's single byte is too short for a record, so it cannot enter the table if the
        // listener receives it.
        if (probe.Send(port, nothing, 1) < 0)
            GTEST_SKIP() << "the system refuses a broadcast to 127.255.255.255: " << std::strerror(errno);
    }
    broadcast_server sender;
    ASSERT_TRUE(sender.open("127.255.255.255", port));
    BroadcastInfo info;
    info.port = 5000;
    std::memset(info.sender_44, 0x5A, sizeof info.sender_44);
    sender.set_payload(info);

    std::thread listening([&] { listener.worker(); });
    std::thread sending([&] { sender.worker(); });
    // Kept in a variable and asserted only after both joins: a failing assertion returns at once,
    // and destroying a thread that is still joinable would end the whole program.
    const bool found = eventually([&] { return listener.table().count("127.0.0.1:5000") == 1; });
    sender.stop();
    listener.stop();
    sending.join();
    listening.join();
    ASSERT_TRUE(found);
    const BroadcastInfo got = listener.table().at("127.0.0.1:5000");
    EXPECT_STREQ(got.ip, "127.0.0.1");
    EXPECT_EQ(got.sender_44[0], 0x5A);
    EXPECT_FALSE(sender.running());
    EXPECT_FALSE(listener.running());
}

TEST(discovery, every_pending_record_is_taken_in_and_stop_ends_a_worker_that_has_not_begun) {
    broadcast_client listener;
    ASSERT_TRUE(listener.listen(0));
    network::UdpBroadcast out;
    ASSERT_TRUE(out.Open("127.0.0.1", listener.local_port()));
    // Sent before the worker starts, so the records wait in the socket's buffer and the worker has
    // to work through the backlog. Each names its own port and so makes its own entry.
    for (std::uint32_t p = 1; p <= 20; ++p) {
        const auto bytes = record(p);
        ASSERT_EQ(out.Send(listener.local_port(), bytes.data(), static_cast<int>(bytes.size())), 172);
    }
    std::thread listening([&] { listener.worker(); });
    const bool all = eventually([&] { return listener.table().size() == 20; });
    listener.stop();
    listening.join();
    EXPECT_TRUE(all);

    // The worker runs on the test's own thread here, so one that did not return would hang the
    // test.
    broadcast_server idle;
    idle.stop();
    idle.worker(); // returns at once
    EXPECT_FALSE(idle.running());
}

} // namespace
} // namespace orvo::test
