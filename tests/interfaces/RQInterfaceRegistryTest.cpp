#include "interfaces/nubix/RQInterfaceRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "interfaces/nubix/RQInterface.h"

// Counts the allocations of the current thread, to show that lookups make none. GCC cannot see that the replaced
// operators pair malloc with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
thread_local long t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace nubix {
namespace {

class Face : public RQInterface {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

class Recorder : public RQInterfaceVisitor {
public:
    void Visit(const char* name, uint32_t revision) override { seen.emplace_back(name, revision); }
    std::vector<std::pair<std::string, uint32_t>> seen;
};

std::vector<std::pair<std::string, uint32_t>> entriesOf(RQInterfaceRegistry& registry) {
    Recorder recorder;
    registry.EnumerateInterfaces(recorder);
    return recorder.seen;
}

TEST(RQInterfaceRegistry, AnswersForItselfWhenNew) {
    RQInterfaceRegistry registry("owner::m_registry");
    uint32_t revision = 99;
    EXPECT_EQ(registry.ObtainInterface("nubix.RQInterfaceRegistry", 0, &revision), &registry);
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(registry.ObtainInterface("nubix.RQInterface", 0, nullptr), &registry);
    EXPECT_EQ(obtain<RQInterfaceRegistryIF>(&registry), &registry);
    EXPECT_STREQ(registry.GetName(), "owner::m_registry");
    EXPECT_EQ(entriesOf(registry).size(), 2u);
}

TEST(RQInterfaceRegistry, KeepsTheHighestRevision) {
    RQInterfaceRegistry registry("r");
    Face v2, v1, v2again, v3;
    registry.RegisterInterface("x.Face2", 2, &v2);
    registry.RegisterInterface("x.Face2", 1, &v1);
    uint32_t revision = 0;
    EXPECT_EQ(registry.ObtainInterface("x.Face2", 0, &revision), &v2);
    EXPECT_EQ(revision, 2u);

    registry.RegisterInterface("x.Face2", 2, &v2again);
    EXPECT_EQ(registry.ObtainInterface("x.Face2", 2, &revision), &v2again);
    registry.RegisterInterface("x.Face2", 3, &v3);
    EXPECT_EQ(registry.ObtainInterface("x.Face2", 3, &revision), &v3);
    EXPECT_EQ(revision, 3u);
}

TEST(RQInterfaceRegistry, OwnerTakesOverTheRootName) {
    RQInterfaceRegistry registry("r");
    Face owner;
    registry.RegisterInterface("nubix.RQInterface", 0, &owner);
    EXPECT_EQ(registry.ObtainInterface("nubix.RQInterface", 0, nullptr), &owner);
    EXPECT_EQ(registry.ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr), &registry);
}

TEST(RQInterfaceRegistry, IgnoresInvalidRegistrationsAndLookups) {
    RQInterfaceRegistry registry("r");
    Face face;
    const auto before = entriesOf(registry);
    registry.RegisterInterface("x.Face", 0, nullptr);
    registry.RegisterInterface(nullptr, 0, &face);
    registry.RegisterInterface("", 0, &face);
    registry.UnregisterInterface(nullptr);
    registry.UnregisterInterface("x.Unknown");
    EXPECT_EQ(entriesOf(registry), before);

    uint32_t revision = 7;
    EXPECT_EQ(registry.ObtainInterface(nullptr, 0, &revision), nullptr);
    EXPECT_EQ(registry.ObtainInterface("", 0, &revision), nullptr);
    EXPECT_EQ(registry.ObtainInterface("x.Unknown", 0, &revision), nullptr);
    EXPECT_EQ(revision, 7u);
}

TEST(RQInterfaceRegistry, UnregisterRemovesTheEntry) {
    RQInterfaceRegistry registry("r");
    Face face;
    registry.RegisterInterface("x.Face", 4, &face);
    registry.UnregisterInterface("x.Face");
    EXPECT_EQ(registry.ObtainInterface("x.Face", 0, nullptr), nullptr);
    // A name once removed may come back with a lower revision.
    registry.RegisterInterface("x.Face", 1, &face);
    EXPECT_EQ(registry.ObtainInterface("x.Face", 1, nullptr), &face);
}

TEST(RQInterfaceRegistry, TooOldRevisionIsSilentUntilAHintIsSet) {
    RQInterfaceRegistry registry("r");
    Face face;
    registry.RegisterInterface("x.Face", 0, &face);

    uint32_t revision = 42;
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry.ObtainInterface("x.Face", 1, &revision), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(revision, 42u);

    static const char kHint[] = "You need a newer release of the model to work with this plugin.\n";
    registry.SetRevisionErrorHint(kHint);
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry.ObtainInterface("x.Face", 3, &revision), nullptr);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "Error: Newer revision '3' of interface 'x.Face' requested than available (0).\n       " + std::string(kHint));
    EXPECT_EQ(revision, 42u);

    registry.SetRevisionErrorHint(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry.ObtainInterface("x.Face", 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'x.Face' requested than available (0).\n       ");
}

TEST(RQInterfaceRegistry, EnumeratesInByteOrderOnASnapshot) {
    RQInterfaceRegistry registry("r");
    Face face;
    registry.RegisterInterface("b", 2, &face);
    registry.RegisterInterface("\xC3\xA9t\xC3\xA9", 5, &face);  // bytes above 0x7F sort after ASCII
    registry.RegisterInterface("B", 1, &face);
    registry.RegisterInterface("a", 3, &face);

    // A visitor that empties the registry and fills it anew still sees every entry that was there at the start.
    class Rewriter : public Recorder {
    public:
        explicit Rewriter(RQInterfaceRegistry& registry, Face& face) : m_registry(registry), m_face(face) {}
        void Visit(const char* name, uint32_t revision) override {
            Recorder::Visit(name, revision);
            m_registry.UnregisterInterface(name);
            m_registry.RegisterInterface((std::string("new.") + name).c_str(), revision, &m_face);
        }

    private:
        RQInterfaceRegistry& m_registry;
        Face& m_face;
    } rewriter(registry, face);
    registry.EnumerateInterfaces(rewriter);

    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"B", 1},
        {"a", 3},
        {"b", 2},
        {"nubix.RQInterface", 0},
        {"nubix.RQInterfaceRegistry", 0},
        {"\xC3\xA9t\xC3\xA9", 5},
    };
    EXPECT_EQ(rewriter.seen, expected);
    EXPECT_EQ(entriesOf(registry).size(), expected.size());
    EXPECT_EQ(registry.ObtainInterface("nubix.RQInterface", 0, nullptr), nullptr);
}

TEST(RQInterfaceRegistry, LookupsDoNotAllocate) {
    RQInterfaceRegistry registry("r");
    Face face;
    registry.RegisterInterface("x.AFaceWithANameFarTooLongForTheSmallStringBuffer", 1, &face);
    uint32_t revision = 0;
    const long before = t_allocations;
    EXPECT_EQ(registry.ObtainInterface("x.AFaceWithANameFarTooLongForTheSmallStringBuffer", 1, &revision), &face);
    EXPECT_EQ(registry.ObtainInterface("x.AnotherFaceWithANameFarTooLongForTheSmallStringBuffer", 0, &revision),
              nullptr);
    EXPECT_EQ(t_allocations, before);
}

// Debugger threads change registries that other threads read and enumerate; this runs under ThreadSanitizer too.
TEST(RQInterfaceRegistry, SurvivesChangesDuringLookupsAndEnumerations) {
    RQInterfaceRegistry registry("r");
    constexpr int kNames = 8;
    constexpr int kRounds = 2000;
    std::vector<Face> faces(kNames);
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) {
        names.push_back("x.Face" + std::to_string(i));
    }
    std::atomic<bool> wrongFace{false};

    // Enumerates and, from inside the visitor, changes the registry it is enumerating.
    class Churner : public RQInterfaceVisitor {
    public:
        Churner(RQInterfaceRegistry& registry, std::vector<Face>& faces, std::vector<std::string>& names)
            : m_registry(registry), m_faces(faces), m_names(names) {}
        void Visit(const char* name, uint32_t) override {
            const int i = static_cast<int>(m_visits++ % m_names.size());
            m_registry.RegisterInterface(m_names[i].c_str(), 0, &m_faces[i]);
            if (std::string(name).rfind("x.", 0) == 0) {
                m_registry.UnregisterInterface(name);
            }
        }

    private:
        RQInterfaceRegistry& m_registry;
        std::vector<Face>& m_faces;
        std::vector<std::string>& m_names;
        unsigned m_visits = 0;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            Churner churner(registry, faces, names);
            for (int round = 0; round < kRounds; ++round) {
                registry.EnumerateInterfaces(churner);
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            const int i = round % kNames;
            registry.RegisterInterface(names[i].c_str(), static_cast<uint32_t>(round % 3), &faces[i]);
            registry.UnregisterInterface(names[(i + 3) % kNames].c_str());
        }
    });
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds * 4; ++round) {
            const int i = round % kNames;
            uint32_t revision = 0;
            RQInterface* found = registry.ObtainInterface(names[i].c_str(), 0, &revision);
            if (found != nullptr && found != &faces[i]) {
                wrongFace = true;
            }
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(wrongFace);
    EXPECT_EQ(registry.ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr), &registry);
}

}  // namespace
}  // namespace nubix
