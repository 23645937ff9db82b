/*
 * Moves a participant's fields into or out of a tree of JSON values, with one template whose Mode
 * selects writing, reading or comparing. current_ points at the open container and index_ is the
 * position in it when it is an array; start saves both on stack_ and descends, and end restores
 * them and checks kind and name. The field overloads share anyField, which works on current_.
 * Starts and ends must therefore nest, with the same name at both. Array elements are read in
 * document order, object members by name in any order.
 */
#include "checkpoint/JSONSerialization.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "support/json/JSONReader.h"

namespace cp {
namespace {

using hx::JSONValue;
using Exception = JSONValue::SerializationException;

// The stream-default text of a value in a checker's message: six significant digits for doubles, 1 and 0 for bools,
// numbers for the 8-bit types too.
template <class T>
std::string shown(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "1" : "0";
    } else if constexpr (std::is_same_v<T, double>) {
        // Two doubles can differ and still show alike: 1.0000001 and 1.0000002 both give "1", so a
        // report may print equal texts for unequal values.
        constexpr int kDefaultPrecision = 6;
        char buffer[64];
        auto result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, kDefaultPrecision);
        return std::string(buffer, result.ptr);
    } else if constexpr (std::is_signed_v<T>) {
        return std::to_string(static_cast<int64_t>(value));
    } else {
        return std::to_string(static_cast<uint64_t>(value));
    }
}

std::string quoted(const char* name) {
    return std::string("\"") + (name != nullptr ? name : "") + "\"";
}

template <class T>
T readAs(const JSONValue& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value.asString();
    } else if constexpr (std::is_same_v<T, bool>) {
        return value.asBool();
    } else if constexpr (std::is_same_v<T, double>) {
        return value.asDouble();
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return value.asInt64();
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return value.asInt32();
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return value.asInt16();
    } else if constexpr (std::is_same_v<T, int8_t>) {
        return value.asInt8();
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return value.asUint64();
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return value.asUint32();
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return value.asUint16();
    } else {
        // A type without a branch above stops the build here instead of being read as an 8-bit
        // number.
        static_assert(std::is_same_v<T, uint8_t>);
        return value.asUint8();
    }
}

template <class T>
JSONValue toJSON(const T& value) {
    if constexpr (std::is_same_v<T, double>) {
        // JSON has no notation for NaN or infinity, so saving one fails here rather than producing
        // a document that cannot be read back.
        if (!std::isfinite(value)) {
            throw Exception("Value is not a finite number");
        }
        return JSONValue(value);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) < sizeof(int32_t)) {
        // The 8-bit and 16-bit types are widened to int32_t, which holds all their values, 65535
        // included.
        return JSONValue(static_cast<int32_t>(value));
    } else {
        return JSONValue(value);
    }
}

}  // namespace

template <unsigned Mode>
JSONSerialization<Mode>::JSONSerialization(Callback* callback) requires(Mode == kJSONSave)
    : document_(JSONValue::makeObject()), current_(&document_), callback_(callback) {}

template <unsigned Mode>
JSONSerialization<Mode>::JSONSerialization(Callback* callback, JSONValue document) requires(Mode != kJSONSave)
    : document_(std::move(document)), current_(&document_), callback_(callback) {}

template <unsigned Mode>
void JSONSerialization<Mode>::reportMessage(const char* message) {
    if (callback_ != nullptr) {
        callback_->reportMessage(message);
    }
}

// Joins the labels of the open containers with the field's own position. Inside array "cores", in
// the object at element 2, field "pc" yields "cores", "[2]" and ".pc", so "cores[2].pc". Labels
// already hold their dots, so one is added only before the last name.
template <unsigned Mode>
std::string JSONSerialization<Mode>::pathOf(const char* name, uint64_t elementIndex) const {
    std::string path;
    for (const Frame& frame : stack_) {
        path += frame.label;
    }
    if (current_->getType() == JSONValue::Array) {
        path += "[" + std::to_string(elementIndex) + "]";
    }
    if (name != nullptr) {
        if (!path.empty()) {
            path += '.';
        }
        path += name;
    }
    return path;
}

template <unsigned Mode>
JSONValue& JSONSerialization<Mode>::addressed(const char* name, const std::string& operation) {
    // Inside an array the position alone decides; a name given there is ignored when reading or
    // checking, while the writer refuses it.
    if (current_->getType() == JSONValue::Array) {
        return current_->at(index_);
    }
    if (name == nullptr) {
        throw Exception(operation + " current container is an object, so members must be named");
    }
    // The document is this serializer's own; the lookup is const only so that it cannot insert.
    return const_cast<JSONValue&>(current_->getMember(name));
}

template <unsigned Mode>
template <class T>
void JSONSerialization<Mode>::anyField(const char* name, T& value) {
    if constexpr (Mode == kJSONSave) {
        JSONValue converted = toJSON(value);
        if (current_->getType() == JSONValue::Array) {
            if (name != nullptr) {
                throw Exception("field(" + quoted(name) +
                                ", ...) current container is an array, so cannot have "
                                "named members");
            }
            current_->append(std::move(converted));
            ++index_;
            return;
        }
        if (name == nullptr) {
            throw Exception("field(...) current container is an object, so members must be named");
        }
        if (!current_->insert(name, std::move(converted)).second) {
            throw Exception("field " + quoted(name) + " already exists");
        }
    } else {
        // Kept because index_ has moved on to the next element by the time the message is built.
        uint64_t elementIndex = index_;
        T read = readAs<T>(addressed(name, "field(...)"));
        if (current_->getType() == JSONValue::Array) {
            ++index_;
        }
        if constexpr (Mode == kJSONRestore) {
            value = std::move(read);
        } else if (!(read == value)) {
            // "Expected" is the document's value and "found" the participant's, which stays
            // unchanged. A difference does not throw, so the check goes on and later differences
            // are reported too.
            consistent_ = false;
            std::string message =
                pathOf(name, elementIndex) + " is inconsistent: Expected " + shown(read) + ", found " + shown(value);
            reportMessage(message.c_str());
        }
    }
}

template <unsigned Mode>
void JSONSerialization<Mode>::start(const char* name, bool isObject, uint64_t* count) {
    const char* operation = isObject ? "start_object" : "start_array";
    // The document's root is one open container too: what is saved must stay within what the reader accepts.
    if (stack_.size() + 1 >= hx::JSONReader::kMaxDepth) {
        // With a limit of 4, three nested starts succeed: the root and three containers are then
        // open. The fourth start sees stack_.size() + 1 equal to 4 and throws.
        throw Exception("Nesting too deep");
    }
    bool inArray = current_->getType() == JSONValue::Array;
    std::string label = inArray ? "[" + std::to_string(index_) + "]"
                                : (stack_.empty() ? "" : ".") + std::string(name != nullptr ? name : "");
    JSONValue* entered;
    if constexpr (Mode == kJSONSave) {
        JSONValue fresh = isObject ? JSONValue::makeObject() : JSONValue::makeArray();
        if (inArray) {
            if (name != nullptr) {
                throw Exception(std::string(operation) + "(" + quoted(name) +
                                ") current container is an array, so cannot have named members");
            }
            current_->append(std::move(fresh));
            // The pointer is taken after the append, since it must address the element inside the
            // array, not the moved-from local. The array does not grow again until this child has
            // ended, because new values go to current_.
            entered = &current_->at(current_->size() - 1);
        } else {
            if (name == nullptr) {
                throw Exception(std::string(operation) + "() current container is an object, so members must be named");
            }
            auto inserted = current_->insert(name, std::move(fresh));
            if (!inserted.second) {
                throw Exception("member " + quoted(name) + " already exists");
            }
            entered = &inserted.first->second;
        }
    } else {
        entered = &addressed(name, std::string(operation) + "()");
    }
    // The saved index is already one further, so after the matching end an enclosing array
    // continues behind this child. For an enclosing object the number has no effect, as members
    // are found by name.
    stack_.push_back({current_, index_ + 1, std::move(label)});
    current_ = entered;
    index_ = 0;
    if constexpr (Mode != kJSONSave) {
        // count is written only when the document really holds an array here; otherwise the
        // caller's value stays, as it does in save mode. The kind of the value is not checked
        // until the matching end.
        if (count != nullptr && !isObject && entered->getType() == JSONValue::Array) {
            *count = entered->size();
        }
    }
}

template <unsigned Mode>
void JSONSerialization<Mode>::end(const char* name, bool isObject) {
    const char* operation = isObject ? "end_object(" : "end_array(";
    if (stack_.empty()) {
        throw Exception(operation + quoted(name) + ") has no matching start");
    }
    if constexpr (Mode != kJSONSave) {
        // Reading two elements of a three-element array throws here, in the checker as well, where
        // a longer array in the document is thus an exception and not a reported difference.
        // Members of an object that were not read go unnoticed.
        if (!isObject && current_->getType() == JSONValue::Array && index_ < current_->size()) {
            throw Exception("end_array(" + quoted(name) + ") called before all elements were consumed. " +
                            std::to_string(index_) + "items consumed but array has " +
                            std::to_string(current_->size()) + " elements");
        }
    }
    // The ended container is remembered before its parent becomes current again, because the
    // checks below need both. A check that throws leaves the frame already popped.
    JSONValue* ended = current_;
    current_ = stack_.back().container;
    index_ = stack_.back().index;
    stack_.pop_back();

    bool enclosedByObject = current_->getType() == JSONValue::Object;
    if (enclosedByObject && name == nullptr) {
        throw Exception(std::string(operation) + ") current container is an object, so members must be named");
    }
    uint32_t wanted = isObject ? JSONValue::Object : JSONValue::Array;
    if (ended->getType() != wanted) {
        throw Exception(
            operation + quoted(name) +
            (isObject ? ") current item is an array not an object" : ") current item is an object not an array"));
    }
    if (enclosedByObject) {
        // Compares addresses, not contents: ending "b" after starting "a" fails even if both
        // members hold equal objects.
        if (&current_->getMember(name) != ended) {
            throw Exception(operation + quoted(name) +
                            (isObject ? ") does not match current object" : ") does not match current array"));
        }
    } else if (name != nullptr) {
        throw Exception(operation + quoted(name) + ") current container is an array, so cannot have named members");
    }
}

template <unsigned Mode>
void JSONSerialization<Mode>::start_object(const char* name) {
    start(name, true, nullptr);
}

template <unsigned Mode>
void JSONSerialization<Mode>::end_object(const char* name) {
    end(name, true);
}

template <unsigned Mode>
void JSONSerialization<Mode>::start_array(const char* name, uint64_t* count) {
    start(name, false, count);
}

template <unsigned Mode>
void JSONSerialization<Mode>::end_array(const char* name) {
    end(name, false);
}

// Virtual functions cannot be templates, so each overload of the interface gets its own override
// that forwards to anyField.
#define DOV_SERIALIZATION_FIELD(Type)                                    \
    template <unsigned Mode>                                             \
    void JSONSerialization<Mode>::field(const char* name, Type& value) { \
        anyField(name, value);                                           \
    }
DOV_SERIALIZATION_FIELD(std::string)
DOV_SERIALIZATION_FIELD(bool)
DOV_SERIALIZATION_FIELD(double)
DOV_SERIALIZATION_FIELD(int64_t)
DOV_SERIALIZATION_FIELD(int32_t)
DOV_SERIALIZATION_FIELD(int16_t)
DOV_SERIALIZATION_FIELD(int8_t)
DOV_SERIALIZATION_FIELD(uint64_t)
DOV_SERIALIZATION_FIELD(uint32_t)
DOV_SERIALIZATION_FIELD(uint16_t)
DOV_SERIALIZATION_FIELD(uint8_t)
#undef DOV_SERIALIZATION_FIELD

template class JSONSerialization<kJSONSave>;
// The header declares the three instantiations extern, so code that uses them links to the ones
// made here. A further mode would need its own line in both places.
template class JSONSerialization<kJSONRestore>;
template class JSONSerialization<kJSONCheck>;

}  // namespace cp
