// Words from outside, in an exactly sized heap block, through every reader of U64JSON: only Kova errors may
// occur, and nothing outside the block may be touched.
#include <cstdint>
#include <cstring>
#include <memory>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/codec/U64JsonToJson.h"

using namespace kova::r0main;

namespace {

// Runs one reader and drops its Kova error, so that the readers after it still see the same words.
// An exception of another type passes through and ends the run.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const KovaErrorException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes after the last full word are ignored: 20 bytes give 2 words.
    const size_t count = size / 8;
    if (count == 0) {
        return 0;
    }
    std::unique_ptr<uint64_t[]> block(new uint64_t[count]);
    std::memcpy(block.get(), data, count * 8);
    const uint64_t* words = block.get();
    const uint64_t* end = words + count;

    guarded([&] { KovaReceivedRequest request(words, count); });
    guarded([&] {
        KovaRequest request;
        request.setResponse(words, count);
        // The result is read just for a successful response; an error response is done once its
        // code is known.
        if (request.errorCode() == E_ok) {
            request.resultReader().readValue();
        }
    });
    guarded([&] {
        KovaU64JsonReader reader(words, end);
        // Ends only if every readValue() either moves forward or throws.
        while (!reader.atEnd()) {
            reader.readValue();
        }
    });
    guarded([&] {
        KovaU64JsonReader reader(words, end);
        ResourceInfo record;
        readResourceInfo(reader, record);
    });
    guarded([&] {
        KovaU64JsonReader reader(words, end);
        std::vector<InstanceInfo> records;
        readInstanceInfoArray(reader, records);
    });
    guarded([&] {
        KovaU64JsonWriter buffer;
        buffer.putWords(words, count);
        KovaRequestWriter writer;
        // Adding a parameter changes the buffer, so the check below takes data() and size() from
        // it again instead of using words and count.
        if (writer.attach(buffer)) {
            writer.params().member("fuzz").putU64(1);
            writer.finish();
            KovaReceivedRequest check(buffer.data(), buffer.size());
        }
    });
    // Stands outside guarded(): the printer has to report damaged words through its return value,
    // since an exception from here would end the run.
    for (uint32_t format = 0; format <= 5; ++format) {
        std::string text;
        appendU64JsonAsJson(text, format, words, count);
    }
    guarded([&] {
        static KovaLogger logger("fuzz");
        logger.summarize(words, count);
    });
    return 0;
}
