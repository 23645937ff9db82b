// A host program without SystemC, as a user would write one against dov.h, whose model can be held at one point of
// the run so that a test can send it a console signal there. The simulation runs on the main thread.
//
//   runtime_signal_host HOLD [options of the library...]
//
// HOLD says where the model waits for the signal, and what it prints once it is there:
//   elaboration  "elaborating": the network waits, once it has named its core, until it is interrupted.
//   running      "running": the core runs in slices until the simulation stops.
//   stuck        "stuck": the first slice never returns, as model code that hangs.
//   dumping      as running, but the second read of the memory prints "dumping" and never returns: the end of the
//                run hangs in the middle of a dump of more than 4 KiB.
// After elaboration the host prints "elaborated"; a simulation that is not asked to run then waits. The program
// returns 7 when the simulation ends, so that a test can tell the host's own code from the one a signal gives.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/HXControlProtocol.h"
#include "Framework/Runtime/dov.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "support/ports/ComponentWithPorts.h"
#include "support/util/Environment.h"

namespace {

enum class Hold { Elaboration, Running, Stuck, Dumping };

constexpr int kHostExitCode = 7;
constexpr int kUsageExitCode = 2;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Infos on standard output, everything else on standard error, each report whole.
class Reports : public dov::dov_report_handler_if {
public:
    void set_verbosity_level(int level) override { verbosity_ = level; }
    int get_verbosity_level() override { return verbosity_; }
    void report_info(const char* id, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        print(stdout, "Info", id, format, arguments);
        va_end(arguments);
    }
    void report_info_verbose(int level, const char* id, const char*, int, const char* format, ...) override {
        if (level > verbosity_) {
            return;
        }
        va_list arguments;
        va_start(arguments, format);
        print(stdout, "Info", id, format, arguments);
        va_end(arguments);
    }
    void report_warning(const char* id, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        print(stderr, "Warning", id, format, arguments);
        va_end(arguments);
    }
    void report_error(const char* id, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        print(stderr, "Error", id, format, arguments);
        va_end(arguments);
    }
    void report_fatal(const char* id, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        print(stderr, "Fatal", id, format, arguments);
        va_end(arguments);
    }

private:
    void print(std::FILE* out, const char* severity, const char* id, const char* format, va_list arguments) {
        char text[4096];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::lock_guard<std::mutex> guard(mutex_);
        std::fprintf(out, "%s: %s: %s\n", severity, id != nullptr ? id : "", text);
        std::fflush(out);
    }

    std::atomic<int> verbosity_{200};  // the stop reasons show
    std::mutex mutex_;                 // guards both streams
};

// One core "cpu" with 64 KiB of memory in space 0, which runs no real instructions but counts them.
class Core : public nubix::UnsupportedVEPU {
public:
    static constexpr size_t kMemorySize = 0x10000;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, "nubix.VEPU2") == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override {
        *features = nubix::VEPUTargetFeatures_t();
        features->nrMemSpaces = 1;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t start, uint32_t count, uint32_t* actual,
                                         nubix::VEPUMemSpaceInfo_t* spaces) override {
        *actual = start == 0 && count > 0 ? 1 : 0;
        if (*actual != 0) {
            spaces[0] = nubix::VEPUMemSpaceInfo_t();
            std::strcpy(spaces[0].memSpaceName, "mem");
            spaces[0].bitsPerMau = 8;
            spaces[0].maxAddress = kMemorySize - 1;
        }
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemRead(nubix::VEPUAddress_t start, uint32_t units, uint32_t unitSize, uint8_t* data,
                                    uint32_t* read, uint8_t) override {
        if (hangsInSecondRead_ && ++reads_ == 2) {
            say("dumping");
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return access(start, units, unitSize, read,
                      [&](size_t at, size_t n) { std::memcpy(data, memory_.data() + at, n); });
    }
    nubix::VEPUReturn_t VEPUMemWrite(nubix::VEPUAddress_t start, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                     uint32_t* written, uint8_t) override {
        return access(start, units, unitSize, written,
                      [&](size_t at, size_t n) { std::memcpy(memory_.data() + at, data, n); });
    }
    nubix::VEPUReturn_t VEPUGetInstructionCount(uint64_t& count) override {
        count = instructions_.load();
        return nubix::VEPU_STATUS_OK;
    }

    void execute(uint64_t instructions) { instructions_ += instructions; }
    void hangInSecondRead() { hangsInSecondRead_ = true; }

private:
    template <class Copy>
    nubix::VEPUReturn_t access(nubix::VEPUAddress_t start, uint32_t units, uint32_t unitSize, uint32_t* done,
                               Copy copy) {
        *done = 0;
        const uint64_t address = start.location.address;
        if (start.location.spaceId != 0 || unitSize != 1 || address >= kMemorySize) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(units, kMemorySize - address));
        std::lock_guard<std::mutex> guard(mutex_);
        copy(static_cast<size_t>(address), n);
        *done = static_cast<uint32_t>(n);
        return nubix::VEPU_STATUS_OK;
    }

    // The dump of a broken-off run reads from the console thread while the simulation thread is still inside the
    // model.
    std::mutex mutex_;  // guards memory_
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(kMemorySize);
    std::atomic<uint64_t> instructions_{0};
    bool hangsInSecondRead_ = false;  // set before the run
    std::atomic<int> reads_{0};
};

// The component network: the core behind the control port.
class Network : public hx::ComponentWithPorts {
public:
    Network(const std::string& name, Hold hold)
        : hx::ComponentWithPorts(name), targetName_(name + ".cpu"), hold_(hold) {
        if (hold_ == Hold::Dumping) {
            core_.hangInSecondRead();
        }
        control_.interrupt.addBinding(hx::bindMember<&Network::interrupt>(this));
        control_.populateVEPUMap.addBinding(hx::bindMember<&Network::populate>(this));
        publishPeerPort("$control", &control_);
    }

    // One slice of the running core, on the simulation thread.
    void slice() {
        if (hold_ == Hold::Stuck) {
            say("stuck");
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!announced_) {
            announced_ = true;
            say("running");
        }
        core_.execute(100);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

private:
    void interrupt() {
        std::lock_guard<std::mutex> guard(mutex_);
        interrupted_ = true;
        interruptedChanged_.notify_all();
    }
    void populate(std::map<std::string, nubix::RQInterface*>& map, const std::string& prefix) {
        map[prefix + targetName_] = &core_;
        if (hold_ == Hold::Elaboration) {
            say("elaborating");
            std::unique_lock<std::mutex> lock(mutex_);
            interruptedChanged_.wait(lock, [this] { return interrupted_; });
        }
    }

    std::string targetName_;
    Hold hold_;
    Core core_;
    hx::HXControlProtocol control_;
    bool announced_ = false;
    std::mutex mutex_;  // guards interrupted_
    std::condition_variable interruptedChanged_;
    bool interrupted_ = false;
};

class Factory : public hx::ComponentFactory {
public:
    explicit Factory(Hold hold) : hold_(hold) {
        info_.executesSoftware = 1;
        target_ = TargetInfo{&info_, 0, nullptr, "cpu", nullptr};
    }
    void release() override {}
    uint32_t getTargetInfoCount() override { return 1; }
    TargetInfo* getTargetInfo(uint32_t index) override { return index == 0 ? &target_ : nullptr; }
    hx::ComponentWithPorts* instantiate(const std::string& name, hx::SimulationContext*, const hx::Params&) override {
        network_ = new Network(name, hold_);
        return network_;
    }
    // The network that instantiate built; the library owns it.
    Network* network() const { return network_; }

private:
    Hold hold_;
    nubix::VEPUTargetInfo_t info_;
    TargetInfo target_;
    Network* network_ = nullptr;
};

class Module : public dov::dov_evs_base {
public:
    Module(const std::string& name, hx::ComponentFactory* factory) : dov::dov_evs_base(name, factory) {}
    ~Module() override = default;

    void elaborate() {
        before_end_of_elaboration();
        dov::dov_module_base::end_of_elaboration();
        start_of_simulation();
    }
    void finish() { dov::dov_module_base::end_of_simulation(); }
};

// Simulation control and scheduler. Requests come from any thread and only set flags; the simulation thread acts
// on them in simulate.
class Host : public dov::dov_simcontrol_if, public hx::v1_scheduler::SchedulerInterfaceForComponents {
public:
    nubix::RQInterface* get_scheduler_interface() override { return this; }
    dov::dov_report_handler_if* get_report_handler() override { return &reports_; }
    void run() override {
        change([this] { runRequested_ = true; });
    }
    void stop() override {
        change([this] { runRequested_ = false; });
    }
    bool is_running() override { return running_.load(); }
    void notify_pending_work() override {
        change([this] { pending_ = true; });
    }
    void shutdown() override {
        change([this] { shutdown_ = true; });
    }
    void add_callback(dov::dov_simcallback_if* callback) override {
        std::lock_guard<std::mutex> guard(mutex_);
        callbacks_.push_back(callback);
    }
    void remove_callback(dov::dov_simcallback_if* callback) override {
        std::lock_guard<std::mutex> guard(mutex_);
        callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
    }

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* found) override {
        if (std::strcmp(name, kInterfaceName) != 0 || minRevision > kInterfaceRevision) {
            return nullptr;
        }
        if (found != nullptr) {
            *found = kInterfaceRevision;
        }
        return this;
    }
    uint64_t getGlobalQuantum(hx::v1_scheduler::Tag<uint64_t>*) override { return quantum_; }
    void setGlobalQuantum(uint64_t ticks) override { quantum_ = ticks; }
    uint64_t getMinSyncLatency(hx::v1_scheduler::Tag<uint64_t>*) override { return latency_; }
    void setMinSyncLatency(uint64_t ticks) override { latency_ = ticks; }
    uint64_t getCurrentTicks(hx::v1_scheduler::Tag<uint64_t>*) override { return ticks_.load(); }
    double getTimeResolution() override { return 1e-9; }
    void addSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) override {
        change([&] { schedulerCallbacks_.insert(callback); });
    }
    void removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) override {
        std::lock_guard<std::mutex> guard(mutex_);
        schedulerCallbacks_.erase(callback);
    }
    void waitTicks(uint64_t) override {}
    void requestSync(uint64_t) override {}
    hx::v1_scheduler::SchedulerThread* createThread(const char*, hx::v1_scheduler::SchedulerRunnable*) override {
        return nullptr;
    }

    // Elaborates, then runs and pauses as asked until shutdown, and ends the simulation.
    void simulate(Module& module, Factory& factory) {
        module.elaborate();
        say("elaborated");
        for (;;) {
            std::set<hx::v1_scheduler::SchedulerCallback*> callbacks;
            bool pending = false;
            bool changed = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wakeUp_.wait(lock, [this] {
                    return shutdown_ || pending_ || !schedulerCallbacks_.empty() || runRequested_ != running_.load() ||
                           running_.load();
                });
                if (shutdown_) {
                    break;
                }
                pending = std::exchange(pending_, false);
                callbacks.swap(schedulerCallbacks_);
                changed = runRequested_ != running_.load();
                running_ = runRequested_;
            }
            if (changed) {
                notify(running_ ? &dov::dov_simcallback_if::notify_running : &dov::dov_simcallback_if::notify_stopped);
            }
            for (hx::v1_scheduler::SchedulerCallback* callback : callbacks) {
                callback->schedulerCallback();
            }
            if (pending) {
                notify(&dov::dov_simcallback_if::process_pending_work);
            }
            if (running_ && factory.network() != nullptr) {
                factory.network()->slice();
                ticks_ += 1000;
            }
        }
        running_ = false;
        module.finish();
    }

private:
    template <class Change>
    void change(Change apply) {
        std::lock_guard<std::mutex> guard(mutex_);
        apply();
        wakeUp_.notify_all();
    }
    void notify(void (dov::dov_simcallback_if::*notification)()) {
        std::vector<dov::dov_simcallback_if*> callbacks;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            callbacks = callbacks_;
        }
        for (dov::dov_simcallback_if* callback : callbacks) {
            (callback->*notification)();
        }
    }

    Reports reports_;
    std::atomic<uint64_t> quantum_{1000};
    std::atomic<uint64_t> latency_{10};
    std::atomic<uint64_t> ticks_{0};
    std::atomic<bool> running_{false};  // written by the simulation thread only
    std::mutex mutex_;                  // guards the fields below
    std::condition_variable wakeUp_;
    bool runRequested_ = false;
    bool pending_ = false;
    bool shutdown_ = false;
    std::vector<dov::dov_simcallback_if*> callbacks_;
    std::set<hx::v1_scheduler::SchedulerCallback*> schedulerCallbacks_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: runtime_signal_host elaboration|running|stuck|dumping [options...]\n", stderr);
        return kUsageExitCode;
    }
    const std::string holdName = argv[1];
    Hold hold = Hold::Running;
    if (holdName == "elaboration") {
        hold = Hold::Elaboration;
    } else if (holdName == "stuck") {
        hold = Hold::Stuck;
    } else if (holdName == "dumping") {
        hold = Hold::Dumping;
    } else if (holdName != "running") {
        std::fprintf(stderr, "unknown hold '%s'\n", holdName.c_str());
        return kUsageExitCode;
    }
    // The platform has no processor of the default kind, whose plug-in the library would look for.
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
    // The library's threads may call the host until the process ends.
    static Host host;
    static Factory factory(hold);
    dov::dov_initialize("signal-host", &host);
    auto module = std::make_unique<Module>("sys", &factory);
    // The library sees the program's name and the options after the hold.
    argv[1] = argv[0];
    dov::dov_parse_and_configure(argc - 1, argv + 1, nullptr, true);
    host.simulate(*module, factory);
    module.reset();
    return kHostExitCode;
}
