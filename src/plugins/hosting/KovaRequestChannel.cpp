#include "plugins/hosting/KovaRequestChannel.h"

#include "kova/instance/KovaInstance.h"

namespace hx {

int32_t sendKovaRequest(kova::r0main::KovaInstance& instance, kova::r0main::KovaRequest& request) {
    return instance.nonThrowingCaller().call(request);
}

}  // namespace hx
