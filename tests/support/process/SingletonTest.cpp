#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "os/Process.h"
#include "os/SharedMemory.h"
#include "support/process/GlobalData.h"
#include "support/process/ObjectRegistry.h"
#include "support/process/OsWrappers.h"
#include "support/process/ProcessSingleton.h"
#include "support/process/Quiet.h"
#include "support/util/Environment.h"
#include "support/util/ProcessSingletonRegistry.h"

namespace {

using dovtest::kUnset;
using dovtest::runScenario;
using ProcessSingleton::detail::ObjectTable;
using ProcessSingleton::detail::OpenSegment;
using ProcessSingleton::detail::Segment;

struct Probe {
    static constexpr const char* kSingletonName = "dovtest.Probe";
    static inline int constructed = 0;
    static inline int destroyed = 0;
    Probe() { ++constructed; }
    ~Probe() { ++destroyed; }
    uint64_t value = 5;
};

struct WiderProbe {
    static constexpr const char* kSingletonName = "dovtest.Probe";
    char bytes[100] = {};
};

// This process's table as the segment records it, or null when the process has none.
ObjectTable* tableOfThisProcess() {
    OpenSegment open(ProcessSingleton::detail::segmentName());
    const long index = open.purgeAndFind();
    return index < 0 ? nullptr : reinterpret_cast<ObjectTable*>(open.segment().entries[index].table);
}

std::string readVariable(const std::string& name) {
    std::string value;
    hx::getEnVarIfSet(name.c_str(), value);
    return value;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// ---- the per-process block ----

TEST(ProcessSingletonRegistry, PublishesItsAddressAsSixteenUpperCaseDigits) {
    hx::ProcessSingletonRegistry* block = hx::getProcessSingletonRegistry();
    char expected[32];
    std::snprintf(expected, sizeof expected, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(readVariable(hx::processSingletonRegistryVariable()), expected);
    EXPECT_EQ(block->size, 104U);
    EXPECT_EQ(block->version, 1U);
    EXPECT_EQ(block->tag, 1929U);
    EXPECT_EQ(hx::processSingletonGet("hx::EnvMutex", false), &hx::getEnvMutex());
}

TEST(ProcessSingletonRegistry, ReleaseRemovesTheEntryWithItsLastReference) {
    int object = 0;
    hx::processSingletonRegister("dovtest.released", &object);
    EXPECT_EQ(hx::processSingletonGet("dovtest.released", true), &object);
    EXPECT_FALSE(hx::processSingletonRelease("dovtest.released"));
    EXPECT_TRUE(hx::processSingletonRelease("dovtest.released"));
    EXPECT_EQ(hx::processSingletonGet("dovtest.released", false), nullptr);
    EXPECT_FALSE(hx::processSingletonRelease("dovtest.released"));
}

DOV_SCENARIO(BlockWorks) {
    // Whatever the variable held when this program started, the module now uses a good block and published it.
    hx::ProcessSingletonRegistry* block = hx::getProcessSingletonRegistry();
    char published[32];
    std::snprintf(published, sizeof published, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(readVariable(hx::processSingletonRegistryVariable()), published);
    EXPECT_TRUE(hx::setEnVar("DOV_TEST_SET", "1"));
    EXPECT_EQ(hx::getEnVar("DOV_TEST_SET"), "1");
    hx::setQuiet(true);
    EXPECT_TRUE(hx::isQuiet());
}

TEST(ProcessSingletonRegistry, AnAddressWithoutABlockIsReplaced) {
    for (const char* value : {"00000000DEAD0000", "0x1000", "7FFFFFFFF000"}) {
        const auto result = runScenario("BlockWorks", {{"CV_SINGLETON_REGISTRY_{pid}", value}});
        EXPECT_EQ(result.exitCode, 0) << value << "\n" << result.out << result.err;
    }
}

TEST(ProcessSingletonRegistry, AValueThatIsNoPointerEndsTheProcess) {
    for (const char* value : {"0", "12345678zz", "hello", ""}) {
        const auto result = runScenario("BlockWorks", {{"CV_SINGLETON_REGISTRY_{pid}", value}});
        EXPECT_EQ(result.exitCode, 1) << "value '" << value << "'";
        EXPECT_NE(result.err.find("ERROR: Invalid environment var CV_SINGLETON_REGISTRY_"), std::string::npos);
        EXPECT_NE(result.err.find(std::string(" value: ") + value), std::string::npos);
    }
}

// ---- the segment, under names of the tests' own ----

class SegmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = "DOV_TEST_SEG_" + std::to_string(os::processId()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
#ifndef _WIN32
        // Windows removes named objects with their last handle; POSIX keeps them until they are unlinked.
        ::shm_unlink(("/" + name_ + os::loginName()).c_str());
        ::shm_unlink(("/" + name_ + os::loginName() + "_lk").c_str());
#endif
    }

    // Writes into the segment behind the registry's back.
    template <class Edit>
    void tamper(Edit edit) {
        uint64_t handle = 0;
        auto* segment = static_cast<Segment*>(hx::osMapNamedSegment(name_, sizeof(Segment), handle));
        edit(*segment);
        hx::osUnmapNamedSegment(segment, sizeof(Segment), handle);
    }

    std::string name_;
};

TEST_F(SegmentTest, ForeignContentsAndImpossibleCountsAreReinitialised) {
    tamper([](Segment& s) { std::memset(&s, 0x5a, sizeof s); });
    {
        OpenSegment open(name_);
        EXPECT_EQ(open.segment().firstMagic, ProcessSingleton::detail::kFirstMagic);
        EXPECT_EQ(open.segment().count, 0U);
        EXPECT_EQ(open.purgeAndFind(), -1);
        open.add(0x1234);
    }
    tamper([](Segment& s) { s.count = 680; });
    OpenSegment open(name_);
    EXPECT_EQ(open.segment().count, 0U);
}

TEST_F(SegmentTest, WrongSizeWordsAreFatal) {
    { OpenSegment open(name_); }
    tamper([](Segment& s) { s.segmentSize = 1; });
    EXPECT_DEATH(OpenSegment open(name_), "FATAL ERROR: KORRIN - GlobalPointer \"table type mismatch\"");
    tamper([](Segment& s) {
        s.segmentSize = sizeof(Segment);
        s.tableSize = 1;
    });
    EXPECT_DEATH(OpenSegment open(name_), "FATAL ERROR: KORRIN - GlobalPointer \"pointer type mismatch\"");
}

DOV_SCENARIO(EndsAtOnce) {}

// Stays until it is killed.
DOV_SCENARIO(Waits) {
    std::printf("ready\n");
    std::fflush(stdout);
    std::promise<void>().get_future().wait();
}

TEST_F(SegmentTest, PurgeRemovesEndedProcessesAndAnEarlierImageOfThisOne) {
#ifdef _WIN32
    dovtest::RunningScenario other("Waits");
    ASSERT_TRUE(other.awaitOutput("ready"));
    const uint64_t live = other.processId();
#else
    const uint64_t live = static_cast<uint64_t>(::getppid());
#endif
    const uint64_t ended = runScenario("EndsAtOnce").processId;
    const uint64_t self = hx::osGetProcessId();
    const uint64_t created = hx::osGetProcessCreationTime();
    {
        OpenSegment open(name_);
        Segment& s = open.segment();
        s.entries[0] = {ended, 1, 0x10};
        s.entries[1] = {self, created + 1, 0x20};  // this id, but an image that has gone
        s.entries[2] = {live, 1, 0x30};
        s.entries[3] = {self, created, 0x40};
        s.count = 4;
        EXPECT_EQ(open.purgeAndFind(), 0);  // the last entries moved into the freed slots
        EXPECT_EQ(s.count, 2U);
        EXPECT_EQ(s.entries[0].table, 0x40U);
        EXPECT_EQ(s.entries[1].table, 0x30U);
        open.detach();
    }
    OpenSegment open(name_);
#ifdef _WIN32
    // Detaching let go of this process's mapping, the last one: Windows removed the segment with it.
    EXPECT_EQ(open.segment().count, 0U);
#else
    EXPECT_EQ(open.segment().count, 1U);
    EXPECT_EQ(open.segment().entries[0].table, 0x30U);
#endif
}

// Opens the segment that the variable names, enters a process and waits with it open until it is killed.
DOV_SCENARIO(HoldsTheSegment) {
    std::string name;
    hx::getEnVarIfSet("DOV_TEST_SEGMENT", name);
    OpenSegment open(name);
    open.add(0x99);
    std::printf("holding\n");
    std::fflush(stdout);
    std::promise<void>().get_future().wait();
}

TEST_F(SegmentTest, AHolderKilledWithTheSegmentOpenDoesNotStopTheNext) {
#ifdef _WIN32
    // Windows removes a named object with its last handle: this process keeps the segment mapped and holds a handle
    // of the lock, so that both outlive the holder, and the lock is left abandoned.
    { OpenSegment open(name_); }
    HANDLE lock = CreateMutexA(nullptr, FALSE, (name_ + os::loginName() + "_lk").c_str());
    ASSERT_NE(lock, nullptr);
    {
        dovtest::RunningScenario holder("HoldsTheSegment", {{"DOV_TEST_SEGMENT", name_}});
        ASSERT_TRUE(holder.awaitOutput("holding"));
        holder.kill();
    }
    EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_ABANDONED);
    ReleaseMutex(lock);
    CloseHandle(lock);
#else
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        OpenSegment open(name_);
        open.add(0x99);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
#endif
    {
        OpenSegment open(name_);  // the lock died with its holder; its handle words are cleared
        EXPECT_EQ(open.purgeAndFind(), -1);
        EXPECT_EQ(open.segment().count, 0U);
    }
    tamper([](Segment& s) {
        EXPECT_EQ(s.lockHandle, 0U);
        EXPECT_EQ(s.mappingHandle, 0U);
    });
}

TEST_F(SegmentTest, ASegmentFullOfLiveProcessesIsFatal) {
    {
        OpenSegment open(name_);
        for (size_t i = 0; i < ProcessSingleton::detail::kProcessEntries; ++i) {
            open.segment().entries[i] = {hx::osGetProcessId(), hx::osGetProcessCreationTime(), i};
        }
        open.segment().count = ProcessSingleton::detail::kProcessEntries;
    }
    EXPECT_DEATH(
        {
            OpenSegment open(name_);
            open.purgeAndFind();
            open.add(1);
        },
        "FATAL ERROR: KORRIN - GlobalPointer \"registry full\"");
}

// ---- the table, in fresh processes ----

const std::pair<std::string, std::string> kObjectRegistry{"KORRIN_USE_SINGLETON_REGISTRY", "off"};

DOV_SCENARIO(TableLifecycle) {
    {
        ProcessSingleton::Pointer<Probe> first;
        ProcessSingleton::Pointer<Probe> second;
        Probe* a = first.acquire();
        Probe* b = second.acquire();
        ASSERT_EQ(a, b);
        EXPECT_EQ(Probe::constructed, 1);
        ObjectTable* table = tableOfThisProcess();
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->count, 1U);
        EXPECT_STREQ(table->entries[0].name, "dovtest.Probe");
        EXPECT_EQ(table->entries[0].type, sizeof(Probe));
        EXPECT_EQ(table->entries[0].references, 2U);
        first.release(Probe::kSingletonName, sizeof(Probe));
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(Probe::destroyed, 0);
        EXPECT_EQ(table->entries[0].references, 1U);
    }
    // The last release destroyed the object and detached the process; the next acquire starts over.
    EXPECT_EQ(Probe::destroyed, 1);
    EXPECT_EQ(tableOfThisProcess(), nullptr);
    ProcessSingleton::Pointer<Probe> again;
    EXPECT_EQ(again.acquire()->value, 5U);
    EXPECT_EQ(Probe::constructed, 2);
    EXPECT_NE(tableOfThisProcess(), nullptr);
}

TEST(ObjectRegistry, ObjectsAreSharedCountedAndTheLastReleaseDetaches) {
    const auto result = runScenario("TableLifecycle", {kObjectRegistry});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err.find("zyn_singleton_registry"), std::string::npos) << "the library was tried: " << result.err;
}

struct LongNamed {
    static constexpr const char* kSingletonName = "dovtest.AVeryLongSingletonNameIndeed";
    int value = 3;
};

DOV_SCENARIO(LongName) {
    ProcessSingleton::Pointer<LongNamed> first;
    ProcessSingleton::Pointer<LongNamed> second;
    EXPECT_EQ(first.acquire(), second.acquire());
    ObjectTable* table = tableOfThisProcess();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 1U);
    EXPECT_STREQ(table->entries[0].name, "dovtest.AVeryLongSingle");
    EXPECT_EQ(table->entries[0].references, 2U);
}

TEST(ObjectRegistry, ALongNameIsKeptCutAndFoundAgain) {
    const auto result = runScenario("LongName", {kObjectRegistry});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

DOV_SCENARIO(TypeMismatch) {
    ProcessSingleton::Pointer<Probe> narrow;
    narrow.acquire();
    ProcessSingleton::Pointer<WiderProbe> wide;
    wide.acquire();
}

DOV_SCENARIO(ManyNames) {
    struct Named : ProcessSingleton::PointerBase {
        void construct() override {}
        void destroy() override {}
    };
    static Named pointers[681];
    for (int i = 0; i < 681; ++i) {
        if (i == 680) {
            std::fprintf(stderr, "680 fit\n");
        }
        pointers[i].acquire(("n" + std::to_string(i)).c_str(), 8);
    }
}

TEST(ObjectRegistry, TableErrorsAbort) {
    const auto mismatch = runScenario("TypeMismatch", {kObjectRegistry});
    EXPECT_TRUE(mismatch.aborted()) << mismatch.exitCode;
    EXPECT_NE(mismatch.err.find("FATAL ERROR: KORRIN - ObjectRegistry \"type mismatch\""), std::string::npos);
    const auto full = runScenario("ManyNames", {kObjectRegistry});
    EXPECT_TRUE(full.aborted()) << full.exitCode;
    EXPECT_NE(full.err.find("680 fit\nFATAL ERROR: KORRIN - ObjectRegistry \"registry full\""), std::string::npos)
        << full.err;
}

DOV_SCENARIO(ConcurrentAcquire) {
    ProcessSingleton::Pointer<Probe> keeper;
    Probe* kept = keeper.acquire();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([kept] {
            for (int i = 0; i < 200; ++i) {
                ProcessSingleton::Pointer<Probe> pointer;
                EXPECT_EQ(pointer.acquire(), kept);
                ProcessSingleton::Pointer<WiderProbe> other;  // deciding the back end races too
                (void)other;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Probe::constructed, 1);
    EXPECT_EQ(tableOfThisProcess()->entries[0].references, 1U);
}

TEST(ObjectRegistry, ThreadsShareOneObject) {
    const auto result = runScenario("ConcurrentAcquire", {kObjectRegistry});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

// ---- choosing the back end ----

DOV_SCENARIO(TwoPointers) {
    ProcessSingleton::Pointer<Probe> first;
    ProcessSingleton::Pointer<Probe> second;
    EXPECT_EQ(first.acquire(), second.acquire());
    EXPECT_EQ(Probe::constructed, 1);
}

TEST(ObjectRegistry, AMissingLibraryIsReportedOncePerModule) {
    const std::string notFound = "The zyn_singleton_registry dynamic library was not found.";
    struct Case {
        const char* use;
        int reports;
    };
    for (const Case& c : {Case{kUnset, 1}, Case{"yes", 1}, Case{"off", 0}, Case{"nonsense", 0}}) {
        const auto result =
            runScenario("TwoPointers", {{"KORRIN_USE_SINGLETON_REGISTRY", c.use},
                                        {"KORRIN_SINGLETON_REGISTRY", std::string("dov_absent") + PROBE_SUFFIX}});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(count(result.err, notFound), c.reports) << c.use << ": " << result.err;
    }
    const auto missingSymbol = runScenario(
        "TwoPointers", {{"KORRIN_USE_SINGLETON_REGISTRY", kUnset}, {"KORRIN_SINGLETON_REGISTRY", PROBE_ANCHOR_PATH}});
    EXPECT_EQ(missingSymbol.exitCode, 0) << missingSymbol.err;
    EXPECT_EQ(count(missingSymbol.err, "Symbols are missing from the zyn_singleton_registry library"), 1);
}

DOV_SCENARIO(LibraryTable) {
    ProcessSingleton::Pointer<Probe> pointer;
    Probe* probe = pointer.acquire();
#ifdef _WIN32
    HMODULE library = GetModuleHandleA(REGISTRY_FIXTURE_PATH);
    ASSERT_NE(library, nullptr) << "the pointer did not load the library";
    auto entry = reinterpret_cast<void* (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "zyn_getSingletonRegistry")));
#else
    void* library = ::dlopen(REGISTRY_FIXTURE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the pointer did not load the library";
    auto entry = reinterpret_cast<void* (*)()>(::dlsym(library, "zyn_getSingletonRegistry"));
#endif
    auto* table = static_cast<ObjectTable*>(entry());
    ASSERT_EQ(table->count, 1U);
    EXPECT_EQ(table->entries[0].object, reinterpret_cast<uint64_t>(probe));
    EXPECT_EQ(tableOfThisProcess(), nullptr);  // the segment was never needed
}

TEST(ObjectRegistry, TheExternalLibraryHoldsTheTableWhenItLoads) {
    const auto result = runScenario(
        "LibraryTable", {{"KORRIN_USE_SINGLETON_REGISTRY", "1"}, {"KORRIN_SINGLETON_REGISTRY", REGISTRY_FIXTURE_PATH}});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

// ---- exec and fork ----

#ifndef _WIN32
DOV_SCENARIO(ReExec) {
    hx::setQuiet(true);
    ProcessSingleton::Pointer<Probe> pointer;
    pointer.acquire();
    ::setenv("DOV_TEST_SCENARIO", "ReExecSecond", 1);
    ::setenv("DOV_TEST_OLD_PID", std::to_string(::getpid()).c_str(), 1);
    ::execl("/proc/self/exe", "child", "--gtest_filter=Scenario.ReExecSecond", static_cast<char*>(nullptr));
    FAIL() << "exec failed";
}

DOV_SCENARIO(ReExecSecond) {
    ASSERT_EQ(readVariable("DOV_TEST_OLD_PID"), std::to_string(::getpid()));
    // The old image's addresses mean nothing now: a new block, a new table, and the old entry purged. (The
    // allocator may well hand out the old block's address again.)
    char published[32];
    std::snprintf(published, sizeof published, "%016" PRIXPTR,
                  reinterpret_cast<uintptr_t>(hx::getProcessSingletonRegistry()));
    EXPECT_EQ(readVariable(hx::processSingletonRegistryVariable()), published);
    EXPECT_EQ(hx::getProcessSingletonRegistry()->useCount, 2U);  // this module, and the environment mutex's entry
    EXPECT_FALSE(hx::isQuiet());
    ProcessSingleton::Pointer<Probe> pointer;
    EXPECT_EQ(pointer.acquire()->value, 5U);
    EXPECT_EQ(Probe::constructed, 1);
    OpenSegment open(ProcessSingleton::detail::segmentName());
    open.purgeAndFind();
    int mine = 0;
    for (uint64_t i = 0; i < open.segment().count; ++i) {
        mine += open.segment().entries[i].processId == static_cast<uint64_t>(::getpid()) ? 1 : 0;
    }
    EXPECT_EQ(mine, 1);
}

#endif

TEST(ObjectRegistry, AProcessWorksAfterItReExecutesItself) {
#ifdef _WIN32
    GTEST_SKIP() << "exec is POSIX";
#else
    const auto result = runScenario("ReExec", {kObjectRegistry});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Scenario.ReExecSecond"), std::string::npos);
#endif
}

#ifndef _WIN32
DOV_SCENARIO(Fork) {
    ProcessSingleton::Pointer<Probe> pointer;
    Probe* probe = pointer.acquire();
    const pid_t child = ::fork();
    if (child == 0) {
        // The child keeps its copy; emptying it must not remove the parent's entry.
        pointer.release(Probe::kSingletonName, sizeof(Probe));
        ProcessSingleton::Pointer<Probe> fresh;
        fresh.acquire();
        ::_exit(Probe::destroyed == 1 && Probe::constructed == 2 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ObjectTable* table = tableOfThisProcess();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->entries[0].object, reinterpret_cast<uint64_t>(probe));
    ProcessSingleton::Pointer<Probe> second;
    EXPECT_EQ(second.acquire(), probe);
}

#endif

TEST(ObjectRegistry, AProcessWorksAfterAForkedChildExits) {
#ifdef _WIN32
    GTEST_SKIP() << "fork is POSIX";
#else
    const auto result = runScenario("Fork", {kObjectRegistry});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
#endif
}

}  // namespace
