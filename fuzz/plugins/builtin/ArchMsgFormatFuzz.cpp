// Architectural messages from fuzz input: a field layout, a description text and a record of exactly the class's
// record size. Nothing outside the record may be read, and every message ends with a newline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "plugins/builtin/archmsgformat/ArchMsgFormat.h"
#include "trace/EventSource.h"

// The input is a field count, three bytes for each field, the description up to a zero byte, and
// then the record's content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"A", "B", "KEY", "MODE", "ADDR", "NAME", "S", ""};
    static const uint16_t kSizes[] = {0, 1, 2, 3, 4, 8, 16, 5};
    if (size < 1) {
        return 0;
    }
    const size_t fields = data[0] % 9;
    size_t at = 1;
    // Checked once for all fields, so the loop can index three bytes at a time.
    if (size < at + 3 * fields) {
        return 0;
    }
    hx::EventSource<> source("ArchMsg.Fuzz.event", "");
    for (size_t k = 0; k < fields; ++k, at += 3) {
        const uint32_t kind = data[at] % 7;
        // One byte serves twice: 0xA3 takes size 3 from its low three bits and the name NAME from
        // its top three. Names may repeat or be empty.
        const uint16_t fieldSize = kSizes[data[at + 1] & 7];
        const uint16_t maxSize = static_cast<uint16_t>(data[at + 2]);
        source.addField(kNames[data[at + 1] >> 5], "", kind, fieldSize, maxSize);
        if (kind == 3) {
            source.field(static_cast<uint32_t>(k))->addEnumConstant(data[at + 2] & 3, "named");
        }
    }
    std::string_view rest(reinterpret_cast<const char*>(data + at), size - at);
    // Without a zero byte the whole rest is description and the record stays zero.
    const size_t cut = rest.find('\0');
    const std::string_view description = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    TQX::v1::EventClass* eventClass = source.EventClassForMask(0xFFFFFFFF);
    const uint64_t recordSize = eventClass->RecordSize();
    // Allocated at exactly the record size so that a memory checker notices a read past it; a
    // short input leaves the tail zero.
    auto record = std::make_unique<uint8_t[]>(recordSize);
    std::memset(record.get(), 0, recordSize);
    if (!rest.empty()) {
        std::memcpy(record.get(), rest.data(), std::min<uint64_t>(rest.size(), recordSize));
    }

    for (bool supplemental : {false, true}) {
        const archmsg::EventDescription parsed = archmsg::parseEventDescription(description);
        auto format = archmsg::compileMessage("Fuzz: ", parsed, *eventClass, supplemental);
        archmsg::TextBuffer out;
        format->run(out, record.get());
        // The size is tested first because back() on an empty view is undefined.
        if (out.size() == 0 || out.view().back() != '\n') {
            std::abort();
        }
    }
    return 0;
}
