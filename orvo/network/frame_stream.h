// The three interfaces behind every frame transport: the sending side, the receiving side's life
// cycle, and the buffer provider a program hands to a receiver so that frames land in its memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "orvo/network/image_header.h"

namespace orvo::network {

// Sending side; the producer hands it every frame. Thread rules are the implementation's.
class server_consumer {
public:
    virtual ~server_consumer() = default;

    // Sends the header, `size` pixel bytes and, in the second form, `audio_size` audio bytes to
    // every receiver connected now. The caller keeps its buffers; the header's audio_size must equal
    // the audio length passed (0 with the first form).
    virtual void send_data(const image_header& header, const std::uint8_t* data, std::size_t size) = 0;
    virtual void send_data(const image_header& header, const std::uint8_t* data, std::size_t size,
                           const std::uint8_t* audio, std::size_t audio_size) = 0;
    // Ends the sender's threads and closes its endpoint; called by the owner before destruction.
    virtual void stop() = 0;
    // Whether at least one receiver listens, as far as the sender can tell.
    virtual bool has_clients() = 0;
    // A frame kept for late receivers; the references live as long as the sender.
    virtual const image_header& get_cache_header() = 0;
    virtual const std::vector<std::uint8_t>& get_cache_data() = 0;
};

// Receiving side's life cycle.
class client_base {
public:
    virtual ~client_base() = default;

    // Starts the receiver's threads; `on_event` (may be empty) is called from one of them when the
    // stream has ended or gone silent. True when the threads run.
    virtual bool start(std::function<void()> on_event) = 0;
    // Ends the threads and waits for them; called by the owner before destruction.
    virtual void stop() = 0;
};

// Buffer provider implemented by the program that receives frames. A receiver calls it from its
// own thread only, never concurrently; an implementation shared with other threads locks itself.
class memory_pool {
public:
    virtual ~memory_pool() = default;

    // Reserves room for one frame of `data_size` pixel bytes (at most 2^30) and `audio_size` audio
    // bytes. Returns a request id >= 0 and stores writable buffers of at least those sizes in *data
    // and, when audio_size > 0, in *audio (`audio` may be null when audio_size is 0 and is then not
    // written). A negative id refuses the frame. The buffers stay untouched until commit.
    virtual int acquire(std::uint8_t** data, std::size_t data_size, std::uint8_t** audio, std::size_t audio_size,
                        int reserved) = 0;
    // The frame of `request_id` is filled; `header` is valid during the call only. Called once per
    // acquired id; an id whose stream failed while it was filled is never committed. Id -1 reports
    // a message that was not a frame and owns no buffers.
    virtual void commit(int request_id, const image_header* header) = 0;
};

} // namespace orvo::network
