/*
 * Turns the first head a peer sends into either a chosen framing or a refusal with its reply text.
 * The caller repeats findHeadEnd as bytes arrive until it gives a nonzero offset, then hands that
 * offset to parseHeader. That checks the start line, has parseHeaderLines gather the offered
 * formats into a bit mask, and lets chooseFormat pick one from it. Nothing is remembered between
 * calls here: the scan position belongs to the caller, and the result says how many bytes to drop.
 */
#include "kova/transport/KovaHandshake.h"

#include <algorithm>

#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaUtil.h"
#include "kova/transport/KovaFormat.h"

namespace kova::impl::handshake {

using namespace kova::r0main;

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

HeaderResult refuse(std::string_view reply, size_t consumed) {
    HeaderResult result;
    result.code = E_not_compatible;
    result.reply = reply;
    result.consumed = consumed;
    return result;
}

struct FormatToken {
    std::string_view name;
    uint64_t bits;
};

// Two names share a bit, so a peer that offers only KovaCbor is treated as offering
// KovaFormatU64Json.
constexpr FormatToken kConnectTokens[] = {
    {"KovaU64Json", formatBit(KovaFormatU64Json)},
    {"KovaCbor", formatBit(KovaFormatU64Json)},
    {"KovaJson", formatBit(KovaFormatJson)},
    {"JsonRpcOverHttp", formatBit(KovaFormatJsonRpcOverHttp)},
};

constexpr FormatToken kWebSocketTokens[] = {
    {"KovaU64Json", formatBit(KovaFormatWebSocketU64Json)},
    {"KovaJson", formatBit(KovaFormatWebSocketJson)},
};

// Names must match exactly, case included. Unknown names add nothing, and a repeated name changes
// nothing because the bits are ORed.
template <size_t N>
uint64_t tokenBits(std::string_view list, const FormatToken (&tokens)[N]) {
    uint64_t bits = 0;
    for (const std::string& token : splitString(list, ',', 0, true, false)) {
        for (const FormatToken& known : tokens) {
            if (token == known.name) {
                bits |= known.bits;
            }
        }
    }
    return bits;
}

// The lines must not be empty, since the search starts after the start line; parseHeader has
// returned by then if they are.
bool hasOriginLine(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin() + 1, lines.end(),
                       [](const std::string& line) { return startsWithIgnoreCase(line, "Origin:"); });
}

}  // namespace

size_t findHeadEnd(std::string_view buffer, size_t& searchedUpTo) {
    // The marker may straddle the previous end of the buffer.
    const size_t from = searchedUpTo >= kHeadEnd.size() - 1 ? searchedUpTo - (kHeadEnd.size() - 1) : 0;
    // After 10 searched bytes the search resumes at offset 7, so a marker whose last byte is the
    // next to arrive is still found.
    const size_t at = buffer.find(kHeadEnd, from);
    if (at == std::string_view::npos) {
        searchedUpTo = buffer.size();
        return 0;
    }
    return at + kHeadEnd.size();
}

HeaderResult refuseOverlongHeader(size_t buffered) {
    return refuse(kReplyInvalidStartLine, buffered);
}

// The warning is only ever set here, never cleared, so a caller may pass the same flag through
// several calls.
int32_t chooseFormat(uint64_t peerFormats, uint32_t preferredFormat, bool webSocketsAvailable, uint32_t& format,
                     bool& webSocketWarning) {
    if ((peerFormats & formatBit(preferredFormat)) != 0) {
        format = preferredFormat;
    } else if (peerFormats == 0) {
        return E_not_compatible;
    } else {
        format = 0;
        // The mask is known to be nonzero here, which is what ends the loop. With formats 2 and 5
        // offered and 3 preferred, it stops at 2.
        while ((peerFormats & formatBit(format)) == 0) {
            ++format;
        }
    }
    if ((format == KovaFormatWebSocketU64Json || format == KovaFormatWebSocketJson) && !webSocketsAvailable) {
        webSocketWarning = true;
        return E_not_compatible;
    }
    return E_ok;
}

uint64_t parseHeaderLines(std::string_view method, const std::vector<std::string>& lines, uint32_t preferredFormat,
                          bool webSocketsAvailable, bool& webSocketWarning) {
    // A POST offers exactly one format by its method alone, so its other lines are not consulted
    // and the preference cannot change the outcome.
    if (method == "POST") {
        return formatBit(KovaFormatJsonRpcOverHttp);
    }
    uint64_t peerFormats = 0;
    if (method == "CONNECT") {
        constexpr std::string_view kFormatsLine = "Supported-Formats:";
        for (size_t i = 1; i < lines.size(); ++i) {
            if (startsWith(lines[i], kFormatsLine)) {
                // Several such lines add up to one offer.
                peerFormats |= tokenBits(std::string_view(lines[i]).substr(kFormatsLine.size()), kConnectTokens);
            }
        }
        return peerFormats;
    }
    // A WebSocket upgrade.
    constexpr std::string_view kKeyLine = "Sec-WebSocket-Key: ";
    constexpr std::string_view kProtocolLine = "Sec-WebSocket-Protocol:";
    bool upgrade = false;
    std::string key;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (equalsIgnoreCase(line, "Upgrade: websocket")) {
            upgrade = true;
        } else if (startsWithIgnoreCase(line, kKeyLine)) {
            key = line.substr(kKeyLine.size());
        } else if (startsWithIgnoreCase(line, kProtocolLine)) {
            peerFormats |= tokenBits(std::string_view(line).substr(kProtocolLine.size()), kWebSocketTokens);
        }
    }
    uint32_t format = 0;
    // The format chosen here is discarded; the call only tests whether a choice is possible and
    // raises the warning. Returning 0 makes the later chooseFormat in parseHeader refuse the
    // upgrade.
    if (!upgrade || key.empty() ||
        chooseFormat(peerFormats, preferredFormat, webSocketsAvailable, format, webSocketWarning) != E_ok) {
        return 0;
    }
    return peerFormats;
}

HeaderResult parseHeader(std::string_view buffer, size_t headEnd, uint32_t preferredFormat, bool webSocketsAvailable) {
    // headEnd must be a nonzero result of findHeadEnd: a smaller value than the marker's four
    // bytes would wrap the subtraction.
    const std::string_view header = buffer.substr(0, headEnd - kHeadEnd.size());
    const std::vector<std::string> lines = splitString(header, '\n', 0, true, false);
    if (lines.empty()) {
        return refuse(kReplyMissingStartLine, headEnd);
    }
    const std::vector<std::string> parts = splitString(lines[0], ' ', 2, true, false);
    if (parts.size() < 3) {
        return refuse(kReplyInvalidStartLine, headEnd);
    }
    const std::string& method = parts[0];
    const std::string& path = parts[1];
    const std::string& version = parts[2];
    if (method == "CONNECT") {
        // The path is checked before the version, so "CONNECT /x HTTP/1.1" gets the not-found
        // reply, while "CONNECT / HTTP/1.1" is told that only KovaRpc is supported.
        if (path != "/") {
            return refuse(kReplyNotFound, headEnd);
        }
        if (!startsWith(version, "KovaRpc/")) {
            return refuse(kReplyOnlyKovaRpc, headEnd);
        }
        if (version != "KovaRpc/1.0") {
            return refuse(kReplyVersion, headEnd);
        }
    } else if (method == "POST" || method == "GET") {
        if (path != "/") {
            return refuse(kReplyNotFound, headEnd);
        }
        if (version != "HTTP/1.1") {
            return refuse(kReplyHttpVersion, headEnd);
        }
        // Browsers mark every cross-site POST with an origin; tools and HTTP libraries do not. Refusing it keeps
        // web pages from driving the simulation through the loopback port.
        if (method == "POST" && hasOriginLine(lines)) {
            return refuse(kReplyMethod, headEnd);
        }
    } else {
        return refuse(kReplyMethod, headEnd);
    }

    HeaderResult result;
    // An accepted POST is already the first JSON-RPC message, so its head must stay in the buffer
    // for the frame reader.
    result.consumed = method == "POST" ? 0 : headEnd;
    result.peerFormats = parseHeaderLines(method, lines, preferredFormat, webSocketsAvailable, result.webSocketWarning);
    if (chooseFormat(result.peerFormats, preferredFormat, webSocketsAvailable, result.format,
                     result.webSocketWarning) != E_ok) {
        // refuse builds a fresh result, which would lose the warning if it were not saved first.
        const bool warned = result.webSocketWarning;
        result = refuse(kReplyNoFormat, headEnd);
        result.webSocketWarning = warned;
    }
    return result;
}

}  // namespace kova::impl::handshake
