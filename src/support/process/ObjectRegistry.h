#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The table of process singletons and the per-user segment that maps process ids to tables. Both layouts are shared
// by separately built modules and processes, so their sizes and field offsets are fixed. Used by ProcessSingleton;
// exposed here for its tests.
namespace ProcessSingleton::detail {

constexpr size_t kNameLength = 24;
constexpr size_t kTableEntries = 680;
constexpr size_t kProcessEntries = 679;
constexpr size_t kTableSize = 32736;
constexpr size_t kSegmentSize = 16368;
constexpr uint64_t kFirstMagic = 0x4b52524e4b52524eULL;
constexpr uint64_t kSecondMagic = 0x5a8aec05a8aec05ULL;

struct TableEntry {
    char name[kNameLength];
    uint64_t type;  // the object's size in bytes
    uint64_t references;
    uint64_t object;
};

struct ObjectTable {
    alignas(8) unsigned char mutexStorage[80];  // a std::mutex, constructed in place
    uint8_t dead;
    uint8_t reserved[7];
    uint64_t count;
    TableEntry entries[kTableEntries];
};
static_assert(sizeof(TableEntry) == 48);
static_assert(sizeof(ObjectTable) == kTableSize);

struct ProcessEntry {
    uint64_t processId;
    uint64_t creationTime;
    uint64_t table;
};

struct Segment {
    uint64_t firstMagic;
    uint64_t secondMagic;
    uint64_t segmentSize;
    uint64_t tableSize;
    uint64_t lockHandle;  // meaningful only inside the process that holds the named lock
    uint64_t count;
    ProcessEntry entries[kProcessEntries];
    uint64_t reserved[2];
    uint64_t mappingHandle;  // likewise
};
static_assert(sizeof(Segment) == kSegmentSize);
static_assert(offsetof(Segment, mappingHandle) == 16360);

// The segment's name before the login name: "CV_GLB_ObjectRegistry".
std::string segmentName();

// The segment called name, locked against other processes and validated, with this process's handles stored in it.
// A segment with foreign contents or an impossible count is re-initialised; leftover handle words of a holder that
// died are cleared. Wrong size words are fatal.
class OpenSegment {
public:
    explicit OpenSegment(const std::string& name);
    ~OpenSegment();  // clears the handle words and releases the lock; the view stays mapped
    OpenSegment(const OpenSegment&) = delete;
    OpenSegment& operator=(const OpenSegment&) = delete;

    Segment& segment() { return *segment_; }

    // Removes the entries of ended processes (and of an earlier image with this process's id); returns the index of
    // this process's entry, or -1.
    long purgeAndFind();

    // Appends this process's entry for table; fatal "registry full" when every entry is taken by a live process.
    void add(uint64_t table);

    // Removes this process's entry, if any, and unmaps the view of this module.
    void detach();

private:
    void removeAt(size_t index);

    std::string name_;
    uint64_t lock_;
    Segment* segment_;
};

}  // namespace ProcessSingleton::detail
