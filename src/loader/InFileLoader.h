#pragma once

#include "loader/ObjectLoaderFormatSpecificLoader.h"

// The "in" memory-image text format (hexadecimal bytes and words, '@' addresses, '#' directives, ';' comments) and,
// for a file whose name ends in ".sym", a plain list of symbols.
class ObjectLoaderFormatSpecificLoaderInType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface& rawSink, bool verbose) override;
    const char* name() const override { return "Tolvan 'in'-file"; }
    bool isUnlisted() const override { return true; }
};
