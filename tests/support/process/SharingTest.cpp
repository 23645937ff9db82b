#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>

#include "support/ports/Port.h"
#include "support/process/DynamicLibrary.h"
#include "support/process/Quiet.h"
#include "support/util/Environment.h"
#include "support/util/ProcessSingletonRegistry.h"

namespace {

// A dlopened module with its own copy of the support code.
class Probe {
public:
    explicit Probe(const char* path) : handle_(hx::openDynamicLibrary(path)) {
        if (handle_ == nullptr) {
            ADD_FAILURE() << hx::getLastErrorText();
        }
    }
    ~Probe() { close(); }
    void close() {
        if (handle_ != nullptr) {
            hx::freeDynamicLibrary(handle_);
            handle_ = nullptr;
        }
    }
    template <class F>
    F* get(const char* name) {
        auto* function = reinterpret_cast<F*>(hx::getDynamicLibrarySymbol(handle_, name));
        if (function == nullptr) {
            throw std::runtime_error(name);
        }
        return function;
    }
    void* envMutex() { return get<void*()>("probeEnvMutex")(); }
    void setQuiet(bool quiet) { get<void(int)>("probeSetQuiet")(quiet ? 1 : 0); }
    bool isQuiet() { return get<int()>("probeIsQuiet")() != 0; }
    void* nullPort() { return get<void*()>("probeNullPort")(); }
    void* block() { return get<void*()>("probeBlock")(); }
    bool release(const char* name) { return get<int(const char*)>("probeRelease")(name) != 0; }

private:
    hx::DynamicLibraryHandle handle_;
};

// Prints at exit, after the test program's own holders have gone.
struct PrintsAtExit {
    ~PrintsAtExit() { hx::quietPrintf("test static destroyed\n"); }
};
PrintsAtExit* printsAtExit = new PrintsAtExit;
__attribute__((destructor)) void printAtExit() {
    delete printsAtExit;
    hx::quietPrintf("test destructor function ran, quiet=%d\n", hx::isQuiet() ? 1 : 0);
}

TEST(Sharing, ModulesShareTheBlockTheEnvironmentMutexTheNullPortAndTheQuietFlag) {
    Probe first(PROBE_A_PATH);
    Probe second(PROBE_B_PATH);
    ASSERT_NE(first.get<void*()>("probeEnvMutex"), second.get<void*()>("probeEnvMutex")) << "not separate copies";

    EXPECT_EQ(first.block(), hx::getProcessSingletonRegistry());
    EXPECT_EQ(second.block(), hx::getProcessSingletonRegistry());
    EXPECT_EQ(first.envMutex(), &hx::getEnvMutex());
    EXPECT_EQ(second.envMutex(), &hx::getEnvMutex());
    EXPECT_EQ(first.nullPort(), hx::getNullPort());
    EXPECT_EQ(second.nullPort(), hx::getNullPort());

    EXPECT_FALSE(second.isQuiet());
    first.setQuiet(true);
    EXPECT_TRUE(second.isQuiet());
    EXPECT_TRUE(hx::isQuiet());
    EXPECT_EQ(hx::quietPrintf("suppressed\n"), 0);

    // The first module goes; what it created stays with the others.
    first.close();
    EXPECT_EQ(second.envMutex(), &hx::getEnvMutex());
    EXPECT_EQ(second.nullPort(), hx::getNullPort());
    EXPECT_TRUE(second.isQuiet());
    second.setQuiet(false);
    EXPECT_FALSE(hx::isQuiet());
    EXPECT_GT(hx::quietPrintf("printed\n"), 0);

    // A module that loads later still finds them.
    Probe third(PROBE_A_PATH);
    EXPECT_EQ(third.envMutex(), &hx::getEnvMutex());
    EXPECT_EQ(third.nullPort(), hx::getNullPort());
    hx::setQuiet(true);
    EXPECT_TRUE(third.isQuiet());
    hx::setQuiet(false);
}

TEST(Sharing, OnlyTheRegisteringModuleIsToldItRemovedAName) {
    Probe other(PROBE_A_PATH);
    int object = 0;
    hx::processSingletonRegister("dovtest.shared", &object);
    EXPECT_EQ(hx::processSingletonGet("dovtest.shared", true), &object);
    EXPECT_FALSE(other.release("dovtest.shared"));
    EXPECT_FALSE(other.release("dovtest.shared"));  // removed, but registered by this program
    EXPECT_EQ(hx::processSingletonGet("dovtest.shared", false), nullptr);
}

}  // namespace

namespace {

// A module that is the first to need the null port creates it; the port's code must stay when that module goes.
TEST(Sharing, TheNullPortOutlivesTheModuleThatMadeIt) {
    const std::string name = "hx::NullPort";
    // Drop this program's reference, so that the next module to ask creates the port afresh.
    void* before = hx::getNullPort();
    while (hx::processSingletonGet(name, false) == before) {
        hx::processSingletonRelease(name);
    }
    Probe creator(PROBE_C_PATH);
    void* created = creator.nullPort();
    EXPECT_NE(created, nullptr);
    EXPECT_NE(created, before);
    Probe user(PROBE_D_PATH);
    EXPECT_EQ(user.nullPort(), created);
    creator.close();
#ifdef _WIN32
    EXPECT_NE(GetModuleHandleA(PROBE_C_PATH), nullptr) << "the creator was unloaded";
#else
    EXPECT_NE(::dlopen(PROBE_C_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the creator was unloaded";
#endif
    auto* port = static_cast<hx::Port*>(user.nullPort());
    hx::Port other;
    EXPECT_FALSE(port->connect(other));  // its code is still mapped
    EXPECT_FALSE(port->isCompatible(other));
}

}  // namespace
