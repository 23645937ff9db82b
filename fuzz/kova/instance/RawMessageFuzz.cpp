// Any words with a true length, routed by the global instance to the instances of a channel and of the process:
// only Kova errors result, and nothing outside the message is read.
#include <cstdint>
#include <cstring>
#include <memory>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaInterfaces.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"

using namespace kova::r0main;

namespace {

// A client connection that takes whatever reaches it.
class Client : public KovaInterface {
public:
    void kovaHandleMessage(const uint64_t* message) override { received += message[0] & 0xFFFFFFFFFFFFull; }
    uint64_t received = 0;
};

struct Platform {
    Platform() : channel(global.registerKovaInterfaceChannel(&client, "fuzz client")) {}

    Client client;
    KovaGlobalInstance global;
    uint64_t channel;
    KovaInstance cpu0{&global, "component.cpu0", 2};
    KovaInstance memory{&global, "component.memory", 2};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Platform* const platform = new Platform;
    const size_t count = size / 8;
    if (count == 0) {
        return 0;
    }
    std::unique_ptr<uint64_t[]> message(new uint64_t[count]);
    std::memcpy(message.get(), data, count * 8);
    // The header is a message header whose length is the block's.
    message[0] = (message[0] & 0x0FFF000000000000ull) | 0xE000000000000000ull | count;
    // A small destination stands for one of the instances, so that requests reach their functions.
    if (count > 2 && message[2] < 2) {
        message[2] = (message[2] == 0 ? platform->cpu0 : platform->memory).getInstanceId();
    }
    try {
        platform->global.kovaHandleMessage(message.get());
        platform->global.processAsyncMessages(false);
    } catch (const KovaErrorException&) {
    }
    return 0;
}
