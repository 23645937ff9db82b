#pragma once

#include <cstdint>
#include <string>

namespace cp {

// A visitor of checkpoint content. A participant describes its state once, as named fields inside nested objects
// and arrays, and the same sequence of calls saves the state, restores it or checks it against a saved copy,
// depending on the serializer it is handed.
//
// Inside an object every field, start_object and start_array needs a member name, and the matching end repeats it;
// inside an array they take a null name and address the next element in order. Each field takes the value by
// reference: a saving or checking serializer reads it, a restoring one assigns it.
//
// Failure: structural errors and values that the saved copy cannot give throw hx::JSONValue::SerializationException
// (or one of its subclasses); a serializer that threw is abandoned. Differences found by a checking serializer are
// reported through reportMessage, not thrown. Lifetime: a serializer belongs to one checkpoint operation of its owner,
// on one thread.
class SerializationInterface {
public:
    // Receives the messages of a serializer; borrowed by it.
    class Callback {
    public:
        virtual void reportMessage(const char* message) = 0;
        virtual ~Callback() = default;
    };

    virtual void reportMessage(const char* message) = 0;
    virtual void field(const char* name, std::string& value) = 0;
    virtual void field(const char* name, bool& value) = 0;
    virtual void field(const char* name, double& value) = 0;
    virtual void field(const char* name, int64_t& value) = 0;
    virtual void field(const char* name, int32_t& value) = 0;
    virtual void field(const char* name, int16_t& value) = 0;
    virtual void field(const char* name, int8_t& value) = 0;
    virtual void field(const char* name, uint64_t& value) = 0;
    virtual void field(const char* name, uint32_t& value) = 0;
    virtual void field(const char* name, uint16_t& value) = 0;
    virtual void field(const char* name, uint8_t& value) = 0;
    virtual void start_object(const char* name) = 0;
    virtual void end_object(const char* name) = 0;
    // count may be null; a restoring or checking serializer stores the number of elements of the array entered.
    virtual void start_array(const char* name, uint64_t* count) = 0;
    virtual void end_array(const char* name) = 0;
    // True when values flow out of the participant (saving and checking), false when they are restored.
    virtual bool isSaving() = 0;
    virtual ~SerializationInterface() = default;
};

}  // namespace cp
