#pragma once

#include "loader/ObjectLoaderFormatSpecificLoader.h"

// COFF executables with magic 25, in either byte order: the raw contents of the loadable sections and the entry
// point. Symbols and line numbers are not read.
class ObjectLoaderFormatSpecificLoaderCOFFType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface& rawSink, bool verbose) override;
    const char* name() const override { return "COFF"; }
    bool isUnlisted() const override { return true; }
};
