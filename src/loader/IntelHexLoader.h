#pragma once

#include "loader/ObjectLoaderFormatSpecificLoader.h"

// Intel hex text files with the record types 0 to 5, and L lines for source references. All data goes to one
// section named after the file's extension.
class ObjectLoaderFormatSpecificLoaderHexType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface& rawSink, bool verbose) override;
    const char* name() const override { return "Intel-Hex"; }
    bool isUnlisted() const override { return true; }
};
