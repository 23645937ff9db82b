#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>

namespace hx {

// An integer type other than bool and the two 64-bit types that have assignments of their own.
template <class T>
concept OtherInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, int64_t> && !std::same_as<T, uint64_t>;

// Parameter settings as text: an ordered map from a parameter's name (often a dotted instance path) to its value.
// Names are ordered byte-wise. A plain value: copies are independent; one thread at a time.
class Params {
public:
    using Map = std::map<std::string, std::string>;

    // A read-only view of one name of a map; valid while the map lives.
    class ConstElement {
    public:
        ConstElement(const Params& params, std::string name) : params_(&params), name_(std::move(name)) {}
        // true and the value copied into value when the name is present; false and value unchanged otherwise.
        bool get(std::string& value) const;

    protected:
        const Params* params_;
        std::string name_;
    };

    // A writable view of one name; assignment inserts the name or replaces its value.
    class Element : public ConstElement {
    public:
        Element(Params& params, std::string name) : ConstElement(params, std::move(name)), writable_(&params) {}
        Element& operator=(const std::string& value);
        Element& operator=(const char* value) { return *this = std::string(value); }
        Element& operator=(int64_t value) { return *this = std::to_string(value); }
        Element& operator=(uint64_t value) { return *this = std::to_string(value); }
        // Other integer types, written in decimal by their signedness.
        template <OtherInteger T>
        Element& operator=(T value) {
            if constexpr (std::signed_integral<T>) {
                return *this = static_cast<int64_t>(value);
            } else {
                return *this = static_cast<uint64_t>(value);
            }
        }

    private:
        Params* writable_;
    };

    Params() = default;

    // Indexing alone adds nothing.
    Element operator[](std::string name) { return Element(*this, std::move(name)); }
    ConstElement operator[](std::string name) const { return ConstElement(*this, std::move(name)); }

    static void set(Params& params, const std::string& name, const std::string& value) { params[name] = value; }

    bool has(const std::string& name) const { return entries_.count(name) != 0; }
    // The value of name, or null; the pointer is valid until the entry is erased.
    const std::string* find(const std::string& name) const;
    // The value of name, inserted empty when absent.
    std::string& findOrInsert(const std::string& name) { return entries_[name]; }
    // Whether name was present.
    bool erase(const std::string& name) { return entries_.erase(name) != 0; }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    Map::const_iterator begin() const { return entries_.begin(); }
    Map::const_iterator end() const { return entries_.end(); }

    friend bool operator==(const Params&, const Params&) = default;

private:
    Map entries_;
};

// The settings of the instance at path (dotted), taken out of params by name:
// - "path.rest" gives rest (which may hold dots, for the instance's sub-components);
// - a name that shares path's beginning up to a '.' before their first difference, with no further '.', gives its
//   last component: a setting at an enclosing level reaches the instance (sys.mode gives mode to sys.cpu0);
// - with includeGlobals, a name without any '.' is copied unchanged; an empty path then also takes them.
// Names are visited in ascending order and a later one replaces an earlier result.
Params extractInstanceParams(const Params& params, const std::string& path, bool includeGlobals);

}  // namespace hx
