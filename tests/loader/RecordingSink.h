/*
 * Stands in for the receiving side of an object load: the put calls store what they are handed in
 * public containers, which a test reads back afterwards. A packet must first fit the byte budget,
 * and a refused one leaves only a count behind. memory() and bytesAt() work from the stored
 * packets, so they find nothing while keepPackets is off. Two helpers read and write whole files
 * as raw bytes.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "loader/ObjectLoaderInterface.h"

// A sink that records everything a load hands it, and can refuse packets once a byte budget is spent.
class RecordingSink : public ObjectLoaderInterface {
public:
    struct Packet {
        std::uint32_t space;
        std::uint64_t address;
        std::string data;
        std::uint32_t flags;
        std::uint32_t type;
    };
    struct Symbol {
        std::uint32_t space;
        std::string name;
        std::uint64_t address;
        std::uint64_t size;
        std::uint32_t binding;
        std::uint32_t type;
    };
    struct Reference {
        std::uint32_t space;
        std::uint64_t address;
        std::string file;
        std::uint32_t line;
    };

    bool putPacket(std::uint32_t space, std::uint64_t address, const std::uint8_t* data, std::uint32_t length,
                   std::uint32_t flags, std::uint32_t type) override {
        // All or nothing: with a budget of 10 a packet of 12 is refused, and the 10 stay available
        // for a smaller one. An empty packet passes even when the budget is spent.
        if (budget < length) {
            ++refused;
            return false;
        }
        budget -= length;
        bytesSent += length;
        if (keepPackets) {
            // Copied by length, because the data may contain zeros and the caller's buffer need
            // not outlive the call.
            packets.push_back({space, address, std::string(reinterpret_cast<const char*>(data), length), flags, type});
        }
        return true;
    }
    void putSymbol(std::uint32_t space, const char* name, std::uint64_t address, std::uint64_t size,
                   std::uint32_t binding, std::uint32_t type) override {
        symbols.push_back({space, name, address, size, binding, type});
    }
    void putProgramExecutionStartAddress(std::uint64_t address) override { starts.push_back(address); }
    void putSourceReference(std::uint32_t space, std::uint64_t address, const char* file, std::uint32_t line) override {
        references.push_back({space, address, file, line});
    }
    void putSpecificObjectInfo(std::uint32_t, const char* key, const char* text, std::uint64_t, const void*) override {
        // A repeated key keeps its last text.
        info[key] = text != nullptr ? text : "";
    }

    // The bytes of the packets of one space, by address; later packets overwrite earlier ones.
    std::map<std::uint64_t, std::uint8_t> memory(std::uint32_t space = 0) const {
        std::map<std::uint64_t, std::uint8_t> bytes;
        for (const Packet& p : packets) {
            if (p.space == space) {
                for (std::size_t i = 0; i < p.data.size(); ++i) {
                    bytes[p.address + i] = static_cast<std::uint8_t>(p.data[i]);
                }
            }
        }
        return bytes;
    }
    // length bytes from address, or the empty text when any of them was not sent.
    std::string bytesAt(std::uint64_t address, std::size_t length, std::uint32_t space = 0) const {
        // Rebuilds the whole map, so the cost grows with the bytes recorded, not with length. A
        // length of 0 also gives the empty text.
        auto bytes = memory(space);
        std::string out;
        for (std::size_t i = 0; i < length; ++i) {
            auto found = bytes.find(address + i);
            if (found == bytes.end()) {
                return {};
            }
            out += static_cast<char>(found->second);
        }
        return out;
    }

    std::uint64_t budget = ~std::uint64_t{0};
    bool keepPackets = true;
    std::uint64_t bytesSent = 0;
    std::uint64_t refused = 0;
    std::vector<Packet> packets;
    std::vector<Symbol> symbols;
    std::vector<std::uint64_t> starts;
    std::vector<Reference> references;
    std::map<std::string, std::string> info;
};

inline std::string readWholeFile(const std::string& path) {
    // A file that cannot be opened reads as the empty text, so callers that need content must
    // check for it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
