// The 172-byte record that senders of a frame stream broadcast to announce themselves: magic,
// version, the port of the sender's service and sender-defined bytes, which the listener keeps as
// they came. The listener writes the time of receipt and the sender's address into its copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::network {

#pragma pack(push, 1)
struct BroadcastInfo {
    char magic[4] = {'O', 'V', 'R', 'O'};
    std::uint32_t version = 1;
    std::uint8_t sender_8[8] = {};    // sender-defined
    std::uint32_t port = 0;           // the sender's service; part of the table key
    std::int64_t last_seen = 0;       // listener: system clock at receipt, microseconds since 1970
    char ip[16] = {};                 // listener: the sender's dotted IPv4 address, NUL-padded
    std::uint8_t sender_44[128] = {}; // sender-defined
};
#pragma pack(pop)

static_assert(sizeof(BroadcastInfo) == 172);
static_assert(offsetof(BroadcastInfo, version) == 4);
static_assert(offsetof(BroadcastInfo, sender_8) == 8);
static_assert(offsetof(BroadcastInfo, port) == 16);
static_assert(offsetof(BroadcastInfo, last_seen) == 20);
static_assert(offsetof(BroadcastInfo, ip) == 28);
static_assert(offsetof(BroadcastInfo, sender_44) == 44);

} // namespace orvo::network
