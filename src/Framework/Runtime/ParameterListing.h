#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace nubix {
struct VEPUParameterInfo_t;
}

// The parameter listings of the command line: a commented text table and the JSON file "parameter_list.json".
namespace dov::runtime {

using ParameterValues = std::map<std::string, std::string>;

// The descriptions that the listings show: those whose name does not begin with "TRANSLATOR", ordered by name
// (bytes), the first of equal names only. The pointers address the records of infos.
std::vector<const nubix::VEPUParameterInfo_t*> listedParameters(const std::vector<nubix::VEPUParameterInfo_t>& infos);

// Writes the text listing: a header, one line per parameter with its value (empty when values has none), type,
// mode, default, description and, for integers, the range.
void writeTextListing(std::ostream& out, const std::vector<nubix::VEPUParameterInfo_t>& infos,
                      const ParameterValues& values);

// Writes the JSON listing, an object whose member "parameter_list" is an array of one object per parameter.
// Integer values are written in hexadecimal as the parameter conversion reads them; a value that does not convert
// is written as it stands.
void writeJsonListing(std::ostream& out, const std::vector<nubix::VEPUParameterInfo_t>& infos,
                      const ParameterValues& values);

// Typed reading of a parameter's value text. Integers take a sign and C's base prefixes and must fit the type; a
// failed conversion leaves value unchanged. An empty text is 0. bool takes the boolean words and receives false
// when the text is none of them.
bool convertParameterText(const std::string& text, short& value);
bool convertParameterText(const std::string& text, unsigned short& value);
bool convertParameterText(const std::string& text, int& value);
bool convertParameterText(const std::string& text, unsigned int& value);
bool convertParameterText(const std::string& text, long& value);
bool convertParameterText(const std::string& text, unsigned long& value);
bool convertParameterText(const std::string& text, long long& value);
bool convertParameterText(const std::string& text, unsigned long long& value);
bool convertParameterText(const std::string& text, bool& value);

}  // namespace dov::runtime
