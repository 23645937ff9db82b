#pragma once

#include <string>

class FileInterface;
class ObjectLoader;
class ObjectLoaderRawInterface;

// One image format. The object loader owns one of each, tries them in turn and routes parameters to them.
class ObjectLoaderFormatSpecificLoader {
public:
    // Reads the whole file (which may be null) and reports through rawSink. Throws
    // ObjectLoaderErrorFormatNotRecognized when the file is not of this format, ObjectLoaderErrorCouldNotOpenFile
    // when it cannot be used, and ObjectLoaderError for an error in a file of this format.
    virtual void load(FileInterface* file, ObjectLoaderRawInterface& rawSink, bool verbose) = 0;
    virtual const char* name() const = 0;
    // Throws ObjectLoaderError for an unknown name or a bad value; by default every name is refused.
    virtual void setLoaderParameter(const std::string& name, const std::string& value);
    virtual ~ObjectLoaderFormatSpecificLoader() = default;
    // An unlisted format is tried but not named among the supported formats.
    virtual bool isUnlisted() const { return false; }

    void setOwner(ObjectLoader* owner) { owner_ = owner; }
    ObjectLoader* owner() const { return owner_; }

private:
    ObjectLoader* owner_ = nullptr;  // borrowed; set when the object loader registers this loader
};
