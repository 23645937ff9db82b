#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "remote/Channel.h"
#include "remote/VEPUMarshaller.h"
#include "remote/VEPUServer.h"
#include "remote/Wire.h"

namespace nubix {

// The most records of this kind that one call may allocate.
template <class Record>
uint32_t fitToBound(uint32_t desired) {
    return static_cast<uint32_t>(std::min<uint64_t>(desired, kWireBound / sizeof(Record)));
}

// What a reply holds beside its variable part: header, envelope, counts and status.
inline constexpr uint64_t kReplyHeadroom = 256;

// One call being answered: the decoded header, the reader over its fields, and the encodings of its channel.
struct VEPUServer::Call {
    std::shared_ptr<IChannel> channel;
    WireReader in;
    VEPUMarshaller m;
    uint32_t id = 0;
    bool enveloped = false;
    uint32_t sequence = 0;

    // A reply with its header, room reserved for extra bytes of variable part.
    WireWriter reply(size_t extra = 0) const {
        WireWriter w(256 + extra);
        w.u32(0);
        w.u32(id);
        return w;
    }
    // Room for a reply whose size the client chose (bytes beside the header). False when it must wait for room in
    // the server's budget: the handler then returns at once, before it has any effect, and the call comes again.
    bool roomFor(uint64_t bytes) const { return channel->reserveReply(bytes + kReplyHeadroom); }
    uint32_t u32() {
        uint32_t v = 0;
        in.u32(v);
        return v;
    }
    uint8_t u8() {
        uint8_t v = 0;
        in.u8(v);
        return v;
    }
    uint64_t addr() {
        uint64_t v = 0;
        m.readAddr(in, v);
        return v;
    }
};

}  // namespace nubix
