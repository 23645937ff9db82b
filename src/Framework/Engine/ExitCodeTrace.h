#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "interfaces/host/ExitCodeEntry.h"

namespace TQX::v1 {
class EventClass;
class SystemTraceInterface;
}  // namespace TQX::v1

namespace dov {

class dov_report_handler_if;

// The exits of programs that components report through their trace source "ArchMsg.Error.exit_code", collected
// from end of elaboration to the end of the run into a list that the host reads afterwards.
//
// Thread: subscribe and unsubscribe on the simulation thread; events arrive on the thread that emits them, the
// simulation thread. The list takes no lock.
class ExitCodeTrace {
public:
    explicit ExitCodeTrace(dov_report_handler_if& reports);
    ~ExitCodeTrace();
    ExitCodeTrace(const ExitCodeTrace&) = delete;
    ExitCodeTrace& operator=(const ExitCodeTrace&) = delete;

    // Subscribes to every exit-code source of every component; the first failure ends the set-up. trace is
    // borrowed until unsubscribe.
    void subscribe(TQX::v1::SystemTraceInterface& trace);
    // Undoes every subscription, last first.
    void unsubscribe();

    const std::vector<dov_exitcode_entry>& list() const { return m_list; }

private:
    struct Context {
        ExitCodeTrace* self;
        uint32_t component;
    };

    static void onEvent(void* userData, TQX::v1::EventClass* eventClass, const uint8_t* record);
    void record(const Context& context, TQX::v1::EventClass& eventClass, const uint8_t* record);
    void trace(const char* format, const char* source, const char* component) const;

    dov_report_handler_if& m_reports;
    TQX::v1::SystemTraceInterface* m_trace = nullptr;
    std::vector<std::pair<TQX::v1::EventClass*, std::unique_ptr<Context>>> m_subscriptions;
    std::vector<dov_exitcode_entry> m_list;
};

}  // namespace dov
