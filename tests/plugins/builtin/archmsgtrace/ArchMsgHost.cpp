// archmsg-host: a SystemC host with one subsystem "sys" whose component "msg" has the "ArchMsg" trace sources that
// a file describes, and emits that file's events once the simulation runs. The command line goes to the library.
//
// The file, named by the environment variable ARCHMSG_HOST_EVENTS, has one record a line, its parts separated by
// tabs:
//   source NAME DESCRIPTION   a source with the fields ADDR (unsigned, 4 bytes) and WHO (a string); "\n" in the
//                             description stands for a line end
//   event INDEX ADDR WHO      an event of the INDEX-th source, ADDR in hexadecimal
// When the library terminates the subsystem, each source emits once more with WHO "terminate".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <systemc>

#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/HXControlProtocol.h"
#include "Framework/Runtime/dov.h"
#include "HostSimControl.h"
#include "Rv32Platform.h"
#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "interfaces/sim/SimulationContext.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "support/ports/ComponentWithPorts.h"
#include "support/util/Environment.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

namespace {

// Kinds of field as addField takes them. A string field is added with size 0 and gives its longest
// length as the last argument.
constexpr uint32_t kFieldUint = 0;
constexpr uint32_t kFieldString = 5;
constexpr uint16_t kMaxTextSize = 256;

using MessageSource = hx::EventSource<uint32_t, const char*>;

// The source is a zero-based index in the order of the file's source lines. It is looked up when
// the event is emitted, so an event line may come before the source line it means.
struct Event {
    size_t source;
    uint32_t address;
    std::string who;
};

// Turns a backslash followed by "n" into a line end and copies everything else. Another escape
// such as "\t" keeps both of its characters, and a backslash at the very end stays as it is.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The component "msg": a debug target that offers only its trace sources.
class MessageTarget final : public nubix::UnsupportedVEPU {
public:
    explicit MessageTarget(const std::string& instanceName) : trace_("archmsg", "1.0", this, instanceName) {}

    // The trace container forwards the names it does not know here, so this answers only its own.
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        // Only names that the trace container answers itself may go to it. Any other name would be
        // forwarded back here, and the two would call each other without end.
        if (name != nullptr && (std::strcmp(name, TQX::v1::ComponentTraceInterface::kInterfaceName) == 0 ||
                                std::strcmp(name, hx::ComponentTrace::kContainerName) == 0)) {
            return trace_.ObtainInterface(name, minRevision, revisionFound);
        }
        // The request succeeds when the wanted revision is no higher than the one offered. The
        // caller may pass null when it does not need the revision found.
        if (name != nullptr && std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 &&
            minRevision <= nubix::VEPU::kInterfaceRevision) {
            if (revisionFound != nullptr) {
                *revisionFound = nubix::VEPU::kInterfaceRevision;
            }
            return this;
        }
        return nullptr;
    }

    // The container gets a plain pointer while sources_ keeps ownership. Holding each source
    // through a unique_ptr keeps its address fixed when the vector grows.
    void addSource(const std::string& name, const std::string& description) {
        auto source = std::make_unique<MessageSource>(name, description);
        source->addField("ADDR", "An address.", kFieldUint, 4);
        source->addField("WHO", "A name.", kFieldString, 0, kMaxTextSize);
        trace_.addTraceSource(source.get());
        sources_.push_back(std::move(source));
    }
    size_t sourceCount() const { return sources_.size(); }
    // An index without a source is ignored, so an event line with too high a number has no effect.
    void emit(const Event& event) {
        if (event.source < sources_.size()) {
            sources_[event.source]->emit(event.address, event.who.c_str());
        }
    }

private:
    hx::ComponentTrace trace_;
    std::vector<std::unique_ptr<MessageSource>> sources_;
};

class MessageSubsystem final : public hx::ComponentWithPorts {
public:
    // The ports are bound before $control is published, and the events are read before the thread
    // is started, because run walks events_ without a lock. Without a scheduler, or when no thread
    // is created, the file is still read but its events are not emitted.
    MessageSubsystem(const std::string& name, hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler)
        : hx::ComponentWithPorts(name), targetName_(name + ".msg"), target_(targetName_) {
        control_.populateVEPUMap.addBinding(hx::bindMember<&MessageSubsystem::populate>(this));
        control_.terminate.addBinding(hx::bindMember<&MessageSubsystem::terminate>(this));
        publishPeerPort("$control", &control_);
        readEvents();
        if (scheduler != nullptr) {
            thread_.reset(scheduler->createThread(targetName_.c_str(), &runner_));
            if (thread_) {
                thread_->start();
            }
        }
    }

private:
    // Adapts the subsystem to the scheduler's interface: the thread calls threadProc, which goes
    // straight to run. It holds a reference, so the owner has to outlive the thread.
    class Runner final : public hx::v1_scheduler::SchedulerRunnable {
    public:
        explicit Runner(MessageSubsystem& owner) : owner_(owner) {}
        const char* getName() override { return "archmsg.msg"; }
        void threadProc() override { owner_.run(); }

    private:
        MessageSubsystem& owner_;
    };

    // Runs on the scheduler's thread and emits the events in file order, one directly after
    // another. It then asks for the end of the simulation, provided that something is bound to
    // quit.
    void run() {
        for (const Event& event : events_) {
            target_.emit(event);
        }
        if (!control_.quit.isUnbound()) {
            control_.quit();
        }
    }

    // The plug-ins are gone by now; the sources still emit, as models do while they wind down.
    void terminate() {
        // The address 0 and the name "terminate" mark these late events, so that they can be told
        // from those of the file.
        for (size_t source = 0; source < target_.sourceCount(); ++source) {
            target_.emit({source, 0, "terminate"});
        }
    }

    // Adds the target under its full name, "sys.msg" for a subsystem called "sys", with the
    // caller's prefix in front. The map receives a pointer to a member, valid as long as this
    // subsystem exists.
    void populate(std::map<std::string, nubix::RQInterface*>& map, const std::string& prefix) {
        map[prefix + targetName_] = &target_;
    }

    // A file that cannot be opened is reported and leaves the subsystem without sources and
    // events, but the simulation goes on. Lines with another first word or another number of parts
    // are passed over, which leaves room for comments and empty lines.
    void readEvents() {
        const std::string path = hx::getEnVar("ARCHMSG_HOST_EVENTS");
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "archmsg-host: cannot read '%s'\n", path.c_str());
            return;
        }
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> parts;
            std::istringstream fields(line);
            for (std::string part; std::getline(fields, part, '\t');) {
                parts.push_back(part);
            }
            if (parts.size() == 3 && parts[0] == "source") {
                target_.addSource(parts[1], unescape(parts[2]));
            } else if (parts.size() == 4 && parts[0] == "event") {
                // The index is decimal and the address hexadecimal, so "1f" gives 31. A part that
                // does not start with a number makes std::stoul throw, and nothing here catches
                // that.
                events_.push_back(
                    {std::stoul(parts[1]), static_cast<uint32_t>(std::stoul(parts[2], nullptr, 16)), parts[3]});
            }
        }
    }

    std::string targetName_;
    MessageTarget target_;
    std::vector<Event> events_;
    hx::HXControlProtocol control_;
    // Members are destroyed in reverse order, so thread_ goes first, while the runner, the target
    // and the events it uses still exist. Keep it declared last.
    Runner runner_{*this};
    std::unique_ptr<hx::v1_scheduler::SchedulerThread> thread_;
};

class MessageFactory final : public hx::ComponentFactory {
public:
    // The target record points to info_ in the same object, so the factory must stay in place for
    // as long as the record is used.
    MessageFactory() : info_(0, "archmsg", "msg", "1.0", "Message source", "Other", 2, false, 0, "", 0, "", false) {
        target_ = TargetInfo{&info_, 0, nullptr, "msg", nullptr};
    }
    // Nothing to free: sc_main holds the factory as a static object.
    void release() override {}
    uint32_t getTargetInfoCount() override { return 1; }
    TargetInfo* getTargetInfo(uint32_t index) override { return index == 0 ? &target_ : nullptr; }
    hx::ComponentWithPorts* instantiate(const std::string& subsystemName, hx::SimulationContext* context,
                                        const hx::Params&) override {
        // The scheduler is reached from the context through the global registry. The context and
        // the registry are both checked, and the scheduler stays null when either is missing,
        // which the subsystem's constructor accepts.
        hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
        if (context != nullptr) {
            auto* registry = nubix::obtain<hx::ComponentRegistry>(context->getGlobalInterface());
            if (registry != nullptr) {
                scheduler = nubix::obtain<hx::v1_scheduler::SchedulerInterfaceForComponents>(
                    registry->findComponent("scheduler"));
            }
        }
        // The caller takes over the new object.
        return new MessageSubsystem(subsystemName, scheduler);
    }

private:
    nubix::VEPUTargetInfo_t info_;
    TargetInfo target_;
};

}  // namespace

int sc_main(int argc, char* argv[]) {
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
    // A value already set in the environment wins; "off" is just the default of this host.
    if (!hx::isEnVarSet("KORRIN_USE_SINGLETON_REGISTRY")) {
        hx::setEnVar("KORRIN_USE_SINGLETON_REGISTRY", "off");
    }
    sc_core::sc_report_handler::set_actions(sc_core::SC_INFO, sc_core::SC_DO_NOTHING);

    // The control object is static and is handed to the library before the platform is built. The
    // platform in turn exists before the command line is applied to it.
    static host::HostSimControl control;
    dov::dov_initialize("archmsg-host", &control);
    static MessageFactory factory;
    auto module = std::make_unique<host::Rv32Platform>("sys", &factory);
    dov::dov_parse_and_configure(argc, argv, nullptr, true);
    control.mainLoop();
    // The platform is taken down before the error count is read, so errors reported during its
    // destruction still lead to exit status 1.
    module.reset();
    return dov::dov_get_error_count() != 0 ? 1 : 0;
}
