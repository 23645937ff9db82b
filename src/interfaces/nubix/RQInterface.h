#pragma once

#include <cstdint>

namespace nubix {

// The root of every component interface. Objects find each other's faces by name and minimum revision, never by
// concrete type. It is a plain (non-virtual) base: an object with several faces contains it once per face, and
// registers each face through a cast to that face.
//
// Interfaces handed across are borrowed: whoever created an object destroys it, and nobody deletes an interface
// pointer it was handed. Each interface class names itself with kInterfaceName and kInterfaceRevision, which
// obtain<T> uses; the trailing digit of a name belongs to the name, the revision is a separate number.
class RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.RQInterface";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual ~RQInterface() = default;

    // The face called name with a revision of at least minRevision, or null. On success writes the revision found
    // to revisionFound when that is not null. The result is borrowed from this object.
    virtual RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) = 0;
};

// Asks from (which may be null) for the face T, by T's name and revision constants.
template <class T>
T* obtain(RQInterface* from, uint32_t* revisionFound = nullptr) {
    if (from == nullptr) {
        return nullptr;
    }
    return static_cast<T*>(from->ObtainInterface(T::kInterfaceName, T::kInterfaceRevision, revisionFound));
}

}  // namespace nubix
