#include "support/util/Params.h"

namespace hx {

bool Params::ConstElement::get(std::string& value) const {
    const std::string* found = params_->find(name_);
    if (found == nullptr) {
        return false;
    }
    value = *found;
    return true;
}

Params::Element& Params::Element::operator=(const std::string& value) {
    writable_->entries_[name_] = value;
    return *this;
}

const std::string* Params::find(const std::string& name) const {
    auto found = entries_.find(name);
    return found == entries_.end() ? nullptr : &found->second;
}

namespace {

// The name an entry gets in the instance's map, or false when it does not concern the instance.
bool instanceName(const std::string& name, const std::string& path, bool includeGlobals, std::string& result) {
    size_t common = 0;
    while (common < name.size() && common < path.size() && name[common] == path[common]) {
        ++common;
    }
    if (common == path.size()) {
        // name begins with the whole path.
        if (name.size() >= path.size() + 2 && name[path.size()] == '.') {
            result = name.substr(path.size() + 1);
            return true;
        }
        if (path.empty() && includeGlobals && name.find('.') == std::string::npos) {
            result = name;
            return true;
        }
        return false;
    }
    if (common == name.size()) {
        return false;  // name is a beginning of the path
    }
    // They differ at position common. The dot must lie before it: at it, the name's component only begins like the
    // path's (sys.cpu1.x is no setting of sys.cpu10).
    size_t dot = common == 0 ? std::string::npos : name.rfind('.', common - 1);
    if (dot != std::string::npos && dot > 0) {
        if (name.find('.', dot + 1) != std::string::npos) {
            return false;
        }
        result = name.substr(dot + 1);
        return true;
    }
    if (includeGlobals && name.find('.') == std::string::npos) {
        result = name;
        return true;
    }
    return false;
}

}  // namespace

Params extractInstanceParams(const Params& params, const std::string& path, bool includeGlobals) {
    Params result;
    std::string name;
    for (const auto& [key, value] : params) {
        if (instanceName(key, path, includeGlobals, name)) {
            result[name] = value;
        }
    }
    return result;
}

}  // namespace hx
