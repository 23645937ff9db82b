#include "kova/instance/checkpoint/KovaInstanceCheckpoint.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/instance/KovaInstance.h"

namespace kova::r0main {

namespace {
constexpr const char* kSaveInfo =
    "{args:{checkpointDir:{description:'Directory to which the checkpoint is saved. This directory is always on the "
    "machine on which the target instance is running, which is not necessarily the machine on which the caller of "
    "this function is running.',type:'String'},instId:{description:'Opaque number uniquely identifying the target "
    "instance.',type:'NumberU64'}},description:'Saves a checkpoint on a specific instance.',"
    "errors:['E_error_saving_checkpoint'],retval:{description:'Function has no return value.',type:'Null'}}";
constexpr const char* kRestoreInfo =
    "{args:{checkpointDir:{description:'Directory from which the checkpoint is restored.',type:'String'},"
    "instId:{description:'Opaque number uniquely identifying the target instance.',type:'NumberU64'}},"
    "description:'Restores a checkpoint on a specific instance.',errors:['E_error_restoring_checkpoint'],"
    "retval:{description:'Function has no return value.',type:'Null'}}";
}  // namespace

KovaInstanceCheckpoint::KovaInstanceCheckpoint(KovaInstance* instance) {
    if (instance != nullptr) {
        attachTo(*instance);
    }
}

void KovaInstanceCheckpoint::attachTo(KovaInstance& instance) {
    if (instance_ != nullptr) {
        throw KovaInternalError("Checkpoint add-on already attached to an Kova instance");
    }
    instance_ = &instance;
    instance.decoder().registerFunction(
        "checkpoint_save",
        [this](KovaReceivedRequest& r) { handle(r, save_, E_error_saving_checkpoint, "Failed to save checkpoint"); },
        kSaveInfo);
    instance.decoder().registerFunction(
        "checkpoint_restore",
        [this](KovaReceivedRequest& r) {
            handle(r, restore_, E_error_restoring_checkpoint, "Failed to restore checkpoint");
        },
        kRestoreInfo);
}

void KovaInstanceCheckpoint::handle(KovaReceivedRequest& request, const Delegate& delegate, int32_t refusal,
                                    const char* failure) {
    std::string dir;
    request.getArg(KovaU64JsonStringConstant("checkpointDir"), dir);
    int32_t code = 0;
    if (dir.empty() || dir.find('\0') != std::string::npos) {
        code = refusal;
    } else {
        code = delegate ? delegate(dir) : static_cast<int32_t>(E_not_implemented);
    }
    if (code != 0) {
        instance_->decoder().answerError(request, code, failure);
    } else {
        instance_->decoder().answerNull(request);
    }
}

}  // namespace kova::r0main
