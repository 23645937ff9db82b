#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kova::r0main {

class KovaInstance;
class KovaReceivedRequest;

// checkpoint_save and checkpoint_restore of one instance, forwarded to the owner's delegates. A directory that is
// empty or holds a NUL byte is refused before any delegate runs, since it would name another path.
class KovaInstanceCheckpoint {
public:
    using Delegate = std::function<int32_t(const std::string& checkpointDir)>;

    explicit KovaInstanceCheckpoint(KovaInstance* instance);
    // Once; a second attachment throws KovaInternalError.
    void attachTo(KovaInstance& instance);
    void setSaveDelegate(Delegate delegate) { save_ = std::move(delegate); }
    void setRestoreDelegate(Delegate delegate) { restore_ = std::move(delegate); }

private:
    void handle(KovaReceivedRequest& request, const Delegate& delegate, int32_t refusal, const char* failure);

    KovaInstance* instance_ = nullptr;
    Delegate save_;
    Delegate restore_;
};

}  // namespace kova::r0main
