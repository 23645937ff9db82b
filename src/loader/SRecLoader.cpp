#include "loader/SRecLoader.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "loader/FileInterface.h"
#include "loader/ObjectLoaderError.h"
#include "loader/ObjectLoaderInterface.h"
#include "loader/TextLines.h"

namespace {

constexpr std::uint32_t kTextFlags = 7;
constexpr std::uint32_t kTextType = 1;
constexpr std::string_view kS0Prefix = "ZYN S-Record - MemorySpace ";

// The words of a switch, in the cases that they are taken in; any other text is no switch value at all.
constexpr std::string_view kTrueWords[] = {"1",   "t",  "T",  "y",  "Y",    "yes",  "Yes",
                                           "YES", "on", "On", "ON", "true", "True", "TRUE"};
constexpr std::string_view kFalseWords[] = {"0",  "f",   "F",   "n",   "N",     "no",    "No",
                                            "NO", "off", "Off", "OFF", "false", "False", "FALSE"};

std::optional<bool> switchValue(std::string_view value) {
    for (std::string_view yes : kTrueWords) {
        if (value == yes) {
            return true;
        }
    }
    for (std::string_view no : kFalseWords) {
        if (value == no) {
            return false;
        }
    }
    return std::nullopt;
}

// Address bytes of the record types; 0 for a type without records.
std::size_t addressBytes(char type) {
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '8':
        return 3;
    case '3':
    case '4':
    case '7':
        return 4;
    default:
        return 0;
    }
}

struct Record {
    std::uint64_t address = 0;
    std::string data;  // the data bytes, or an S4 record's name
};

class SRecLoad {
public:
    SRecLoad(ObjectLoaderFormatSpecificLoaderSRecType& loader,
             const ObjectLoaderFormatSpecificLoaderSRecType::Parameters& parameters, FileInterface& file,
             ObjectLoaderRawInterface& sink)
        : loader_(loader), parameters_(parameters), file_(file), sink_(sink) {}

    void run();

private:
    [[noreturn]] void fail(const std::string& message) const {
        if (!recognized_) {
            throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
        }
        throw ObjectLoaderError(message, line_);
    }
    std::uint8_t byteAt(std::string_view text, std::size_t position) const {
        int high = hexDigitValue(text[position]);
        int low = hexDigitValue(text[position + 1]);
        if (high < 0 || low < 0) {
            fail("illegal char in hex constant '" + std::string(text.substr(position, 2)) + "'");
        }
        return static_cast<std::uint8_t>(high * 16 + low);
    }
    // Parses into record_, whose buffer serves every line.
    const Record& parse(std::string_view text, std::size_t addressSize, bool symbol);
    void handle(std::string_view text);

    ObjectLoaderFormatSpecificLoaderSRecType& loader_;
    const ObjectLoaderFormatSpecificLoaderSRecType::Parameters& parameters_;
    FileInterface& file_;
    ObjectLoaderRawInterface& sink_;
    std::string section_ = "default";
    int line_ = 0;
    bool recognized_ = false;
    long dataRecords_ = 0;
    Record record_;
};

const Record& SRecLoad::parse(std::string_view text, std::size_t addressSize, bool symbol) {
    const std::size_t length = text.size();
    const std::size_t count = byteAt(text, 2);
    if (symbol ? count + 9 != length : count * 2 + 4 != length) {
        fail(symbol ? "count field does not match length of line for S4 symbol record"
                    : "count field does not match length of line");
    }
    // An S4 record also needs its ',' and the checksum after the address.
    if (count < addressSize + (symbol ? 2 : 1)) {
        fail("record is too short for number of address bytes and empty data");
    }
    Record& record = record_;
    record.address = 0;
    record.data.clear();
    unsigned sum = static_cast<unsigned>(count);
    std::size_t position = 4;
    for (std::size_t i = 0; i < addressSize; ++i, position += 2) {
        std::uint8_t byte = byteAt(text, position);
        record.address = (record.address << 8) | byte;
        sum += byte;
    }
    if (symbol) {
        record.data.assign(text.substr(position, length - 15));
        position += record.data.size();
        for (char c : record.data) {
            sum += static_cast<unsigned char>(c);
        }
        if (text[position] == ',') {
            sum += ',';
            ++position;
        }
    } else {
        record.data.resize(count - addressSize - 1);
        for (char& out : record.data) {
            const std::uint8_t byte = byteAt(text, position);
            out = static_cast<char>(byte);
            sum += byte;
            position += 2;
        }
    }
    const std::uint8_t claimed = byteAt(text, position);
    const auto actual = static_cast<std::uint8_t>(~sum & 0xFF);
    if (claimed != actual) {
        std::printf("%s:%d: warning: checksum error in S-Record (file claims 0x%02X while actual checksum is 0x%02X)\n",
                    file_.name().c_str(), line_, claimed, actual);
    }
    recognized_ = true;
    return record;
}

void SRecLoad::handle(std::string_view text) {
    const char* fileName = file_.name().c_str();
    if (text[0] == 'L') {
        LineReference reference;
        if (parseLineReference(text, reference)) {
            sink_.putSourceReference(reference.address, section_.c_str(), reference.fileName.c_str(),
                                     reference.lineNumber);
        } else {
            std::printf("%s:%d: warning: malformatted L-Record in S-Record file\n", fileName, line_);
        }
        return;
    }
    if (text.size() < 4 || text[0] != 'S') {
        if (!recognized_) {
            throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
        }
        std::printf("%s:%d: warning: ignoring non-S-Record line:\n%s\n", fileName, line_, std::string(text).c_str());
        return;
    }
    const char type = text[1];
    const std::size_t addressSize = addressBytes(type);
    if (addressSize == 0 || type == '6') {
        if (!recognized_) {
            throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
        }
        std::printf("%s:%d: warning: ignoring unknown S-Record 'S%c':\n%s\n", fileName, line_,
                    isPrintable(type) ? type : '?', std::string(text).c_str());
        return;
    }
    const Record& record = parse(text, addressSize, type == '4');
    switch (type) {
    case '0':
        if (parameters_.newSectionOnS0) {
            if (parameters_.sectionNameInS0) {
                std::string name = record.data.substr(0, record.data.find('\0'));
                if (std::string_view(name).substr(0, kS0Prefix.size()) == kS0Prefix) {
                    name.erase(0, kS0Prefix.size());
                }
                section_ = loader_.isGenerated(name) ? loader_.generateSectionName(name) : name;
            } else {
                section_ = loader_.generateSectionName("S0_");
            }
        }
        return;
    case '1':
    case '2':
    case '3':
        sink_.putRawData(section_.c_str(), record.address, record.data.size(),
                         reinterpret_cast<const std::uint8_t*>(record.data.data()), kTextFlags, kTextType);
        ++dataRecords_;
        return;
    case '4': {
        std::uint32_t symbolType = 0;
        std::uint64_t size = 0;
        if (std::string_view("data,.data,DATA,bss,.bss,BSS").find(section_) != std::string_view::npos) {
            symbolType = 1;
            size = 4;
        } else if (std::string_view("code,.code,CODE,text,.text,TEXT,prog,.prog,PROG").find(section_) !=
                   std::string_view::npos) {
            symbolType = 2;
        }
        sink_.putSymbol(record.data.c_str(), record.address, size, section_.c_str(), 1, symbolType);
        return;
    }
    case '5':
        if (record.address != static_cast<std::uint64_t>(dataRecords_)) {
            std::printf(
                "%s:%d: warning: number of data records (S1-3) in  S5 record (%d) does not match actual number of "
                "data records (%d)\n",
                fileName, line_, static_cast<int>(record.address), static_cast<int>(dataRecords_));
        }
        dataRecords_ = 0;
        if (parameters_.newSectionOnS5) {
            section_ = loader_.generateSectionName("S5_");
        }
        break;
    default:  // '7', '8', '9'
        if (parameters_.newSectionOnS789) {
            section_ = loader_.generateSectionName(std::string("S") + type + "_");
        }
        sink_.putProgramExecutionStartAddress(record.address);
        break;
    }
    if (!record.data.empty()) {
        std::printf("%s:%d: warning: ignoring %d bytes of data for S%c-Record:\n%s\n", fileName, line_,
                    static_cast<int>(record.data.size()), type, std::string(text).c_str());
    }
}

void SRecLoad::run() {
    file_.rewind();
    LineReader reader(file_);
    std::string line;
    while (reader.next(line)) {
        ++line_;
        std::string_view text = trimSpace(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') {
            continue;
        }
        handle(text);
    }
    if (!recognized_) {
        throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
    }
}

}  // namespace

void ObjectLoaderFormatSpecificLoaderSRecType::load(FileInterface* file, ObjectLoaderRawInterface& rawSink,
                                                    bool /*verbose*/) {
    if (file == nullptr) {
        throwFileError("open");
    }
    SRecLoad(*this, parameters_, *file, rawSink).run();
}

bool ObjectLoaderFormatSpecificLoaderSRecType::isGenerated(const std::string& name) const {
    return generatedNames_.count(name) != 0;
}

std::string ObjectLoaderFormatSpecificLoaderSRecType::generateSectionName(const std::string& base) {
    for (std::uint64_t n = 0; n < 4294967295u; ++n) {
        std::string candidate = base + std::to_string(n);
        if (generatedNames_.insert(candidate).second) {
            return candidate;
        }
    }
    return "last_section_of_too_many_sections";
}

void ObjectLoaderFormatSpecificLoaderSRecType::setLoaderParameter(const std::string& name, const std::string& value) {
    bool* field = name == "newSectionOnS0"     ? &parameters_.newSectionOnS0
                  : name == "sectionNameInS0"  ? &parameters_.sectionNameInS0
                  : name == "newSectionOnS5"   ? &parameters_.newSectionOnS5
                  : name == "newSectionOnS789" ? &parameters_.newSectionOnS789
                                               : nullptr;
    if (field == nullptr) {
        throw ObjectLoaderError(std::string("format specific loader '") + this->name() +
                                "': unknown loader parameter '" + name + "'");
    }
    const std::optional<bool> on = switchValue(value);
    if (!on) {
        throw ObjectLoaderError(std::string("format specific loader '") + this->name() + "': loader parameter '" +
                                name + "' takes 1 or 0, yes or no, on or off, true or false, not '" + value + "'");
    }
    *field = *on;
}
