#pragma once

#include <set>
#include <string>

#include "loader/ObjectLoaderFormatSpecificLoader.h"

// Motorola S-record text files, with two extensions: S4 records define a symbol and L lines give a source
// reference. Data is grouped into named sections, started by S0 records (and, on request, by S5 and S7 to S9).
class ObjectLoaderFormatSpecificLoaderSRecType : public ObjectLoaderFormatSpecificLoader {
public:
    struct Parameters {
        bool newSectionOnS0 = true;
        bool sectionNameInS0 = true;
        bool newSectionOnS5 = false;
        bool newSectionOnS789 = false;
    };

    void load(FileInterface* file, ObjectLoaderRawInterface& rawSink, bool verbose) override;
    const char* name() const override { return "S-Record"; }
    void setLoaderParameter(const std::string& name, const std::string& value) override;

    bool isGenerated(const std::string& name) const;
    // The first of base0, base1, ... not generated before; names stay unique across loads.
    std::string generateSectionName(const std::string& base);

private:
    Parameters parameters_;
    std::set<std::string> generatedNames_;
};
