// Any names and values against a subsystem with dependent parameters never throw, and an accepted value reads back
// (integers as the same number, other values as the same text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/SubsystemParameters.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "support/util/StringUtils.h"

namespace {

// "lane<i>.width" for i below the target's "lanes" (at most 8).
class LaneGenerator : public DependentParameterGenerator {
public:
    void generateParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos, std::ostream&, const hx::Params& params,
                                const hx::Params&) override {
        std::string lanes = "2";
        params["lanes"].get(lanes);
        uint64_t count = hx::parseInteger(lanes, nullptr, 0) % 9;
        for (uint64_t i = 0; i < count; ++i) {
            std::string name = "lane" + std::to_string(i) + ".width";
            infos.emplace_back(static_cast<uint32_t>(10 + i), name.c_str(), nubix::VEPU_PARAM_INT, "", 0, 1, 64, 8, "");
        }
    }
    bool updateTargetInfo(TargetInfo&, const hx::Params&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LaneGenerator generator;
    static std::vector<nubix::VEPUParameterInfo_t> infos = {
        {1, "lanes", nubix::VEPU_PARAM_INT, "", 0, 0, 8, 2, ""},
        {2, "name", nubix::VEPU_PARAM_STRING, "", 0, 0, 0, 0, "x"},
        {3, "on", nubix::VEPU_PARAM_BOOL, "", 0, 0, 1, 0, ""},
        {4, "lane$<*>.width", nubix::VEPU_PARAM_INT, "", 0, 0, 0, 0, ""},
    };
    static TargetInfo target{nullptr, 4, infos.data(), "bus", &generator};
    dov::runtime::SubsystemParameters parameters(
        "sys", {[](const std::string&) { return nullptr; }, [](const char*, const std::string&) {},
                [](const std::string&) {}, [](const char*, const std::string&) {}});
    parameters.addTarget(target);
    // Pairs of name and value, separated by NUL bytes.
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[i]));
        }
    }
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        if (!parameters.setParameter(words[i], words[i + 1], true)) {
            continue;
        }
        std::string value;
        if (!parameters.params().has(words[i])) {
            continue;  // a dependent value, checked when it is generated
        }
        if (!parameters.getParameter(words[i], value) || value != words[i + 1]) {
            std::abort();
        }
    }
    parameters.updateDependentParameters();
    parameters.getParameterList();
    return 0;
}
