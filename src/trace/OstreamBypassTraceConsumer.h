#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "trace/BypassTraceConsumer.h"

namespace kr {

struct BypassConsumerSettings {
    // Whether destruction detaches every source still attached.
    bool detachOnDestroy = false;
    // 0 plain (integers in hexadecimal), 1 symbolic (enumeration symbols where a field has them).
    uint32_t format = 0;
    std::string linePrefix;
};

// Writes one line per bypassed event to a stream: the source's display name, each field's name and value. The
// display name is the component's instance name (from its hx::ComponentTrace), a point and the source's name.
// The stream is borrowed; a consumer without one silences the sources that announce themselves.
class OstreamBypassTraceConsumer : public hx::BypassTraceConsumer {
public:
    static std::unique_ptr<OstreamBypassTraceConsumer> create(std::ostream* stream,
                                                              const BypassConsumerSettings& settings);

    // Makes the source announce itself at its next event; a source added again starts over.
    virtual void addSource(hx::EventSourceBase* source) = 0;
    // As addSource, when KORRIN_SHOW_HIDDEN_TRACE_SOURCES is non-zero; otherwise nothing.
    virtual void addHiddenSource(hx::EventSourceBase* source) { (void)source; }
};

}  // namespace kr
