#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/checkpoint/SerializationInterface.h"
#include "support/json/JSONValue.h"

namespace cp {

// What a JSONSerialization does with the participant's fields.
enum JSONSerializationMode : unsigned {
    kJSONSave = 0,     // writes them into a new document
    kJSONRestore = 1,  // assigns them from a document
    kJSONCheck = 2,    // compares them with a document and reports each difference
};

// The serializer over an hx::JSONValue document. Structural errors and values that the document cannot give throw
// hx::JSONValue::SerializationException or a subclass; the serializer is abandoned after any exception. At most
// hx::JSONReader's depth of containers may be open at once ("Nesting too deep"), so that what is saved can be
// restored. A checker reports differences through the callback (borrowed, may be null) and clears isConsistent().
template <unsigned Mode>
class JSONSerialization : public SerializationInterface {
public:
    static_assert(Mode <= kJSONCheck);

    // The writer, starting with an empty object.
    explicit JSONSerialization(Callback* callback) requires(Mode == kJSONSave);
    // The reader and the checker, over document (moved in: pass a copy to keep one).
    JSONSerialization(Callback* callback, hx::JSONValue document) requires(Mode != kJSONSave);

    JSONSerialization(const JSONSerialization&) = delete;
    JSONSerialization& operator=(const JSONSerialization&) = delete;

    void reportMessage(const char* message) override;
    void field(const char* name, std::string& value) override;
    void field(const char* name, bool& value) override;
    void field(const char* name, double& value) override;
    void field(const char* name, int64_t& value) override;
    void field(const char* name, int32_t& value) override;
    void field(const char* name, int16_t& value) override;
    void field(const char* name, int8_t& value) override;
    void field(const char* name, uint64_t& value) override;
    void field(const char* name, uint32_t& value) override;
    void field(const char* name, uint16_t& value) override;
    void field(const char* name, uint8_t& value) override;
    void start_object(const char* name) override;
    void end_object(const char* name) override;
    void start_array(const char* name, uint64_t* count) override;
    void end_array(const char* name) override;
    bool isSaving() override { return Mode != kJSONRestore; }

    const hx::JSONValue& document() const { return document_; }
    // Moves the document out, for a next serializer over it; this one is unusable afterwards.
    hx::JSONValue releaseDocument() {
        current_ = nullptr;
        stack_.clear();
        return std::move(document_);
    }
    // False once a checker has found a difference; always false for the other modes.
    bool isConsistent() const { return consistent_; }

private:
    struct Frame {
        hx::JSONValue* container;  // the container to resume
        uint64_t index;            // the index to resume at
        std::string label;         // how the entered container shows in a path: ".name", "name" or "[i]"
    };

    template <class T>
    void anyField(const char* name, T& value);
    // The value a reader or checker addresses with name: the member, or the current element of an array.
    hx::JSONValue& addressed(const char* name, const std::string& operation);
    void start(const char* name, bool isObject, uint64_t* count);
    void end(const char* name, bool isObject);
    std::string pathOf(const char* name, uint64_t elementIndex) const;

    hx::JSONValue document_;
    std::vector<Frame> stack_;
    hx::JSONValue* current_;
    uint64_t index_ = 0;
    bool consistent_ = Mode == kJSONCheck;
    Callback* callback_;
};

using JSONWritingSerialization = JSONSerialization<kJSONSave>;
using JSONReadingSerialization = JSONSerialization<kJSONRestore>;
using JSONCheckingSerialization = JSONSerialization<kJSONCheck>;

extern template class JSONSerialization<kJSONSave>;
extern template class JSONSerialization<kJSONRestore>;
extern template class JSONSerialization<kJSONCheck>;

}  // namespace cp
