#pragma once

#include "loader/ObjectLoaderFormatSpecificLoader.h"

// Verilog memory images: data words separated by white space, '@' word addresses, block and line comments. The
// whole file is checked before any data is sent, so that a file this loader refuses leaves no trace in memory.
class ObjectLoaderFormatSpecificLoaderVerilogType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface& rawSink, bool verbose) override;
    // The base of the data words: 16 or 2.
    virtual unsigned numberBase() const = 0;

private:
    void readWords(FileInterface& file, ObjectLoaderRawInterface* rawSink);
};

class ObjectLoaderFormatSpecificLoaderVerilogHexType : public ObjectLoaderFormatSpecificLoaderVerilogType {
public:
    const char* name() const override { return "Verilog-Hex"; }
    unsigned numberBase() const override { return 16; }
};
