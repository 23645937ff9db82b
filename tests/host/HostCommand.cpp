#include "host/HostCommand.h"

#ifdef _WIN32
#include <windows.h>

#include <charconv>
#include <chrono>
#include <random>

#include "os/Socket.h"
#else
#include <sys/wait.h>

#include <cstdio>
#endif

#include <algorithm>
#include <map>
#include <mutex>

namespace dovtest {

#ifdef _WIN32
namespace {

// How long the bridge may take to start and call back; its command may then run as long as the test allows.
constexpr std::chrono::milliseconds kCallbackWait{30000};
constexpr std::chrono::milliseconds kCommandWait{600000};
constexpr size_t kTokenBytes = 16;

std::string randomToken() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device source;
    std::string token;
    for (size_t i = 0; i < kTokenBytes; ++i) {
        const unsigned byte = source() & 0xFF;
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xF];
    }
    return token;
}

bool sendAll(os::Socket& socket, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        if (!socket.awaitWritable(kCallbackWait).ok()) {
            return false;
        }
        const os::SocketResult result = socket.send(bytes.data() + sent, bytes.size() - sent);
        if (!result.ok() && result.status != os::SocketStatus::wouldBlock) {
            return false;
        }
        sent += result.bytes;
    }
    return true;
}

// Everything the peer sends until it closes, or until limit bytes when limit is given. False on a failure.
bool receive(os::Socket& socket, std::string& bytes, std::chrono::milliseconds wait, size_t limit = ~size_t{0}) {
    char buffer[4096];
    while (bytes.size() < limit) {
        if (!socket.awaitReadable(wait).ok()) {
            return false;
        }
        const os::SocketResult result = socket.receive(buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (result.status == os::SocketStatus::closed) {
            return limit == ~size_t{0};
        }
        if (!result.ok() && result.status != os::SocketStatus::wouldBlock) {
            return false;
        }
        bytes.append(buffer, result.bytes);
    }
    return true;
}

std::string field(const std::string& text) {
    return std::to_string(text.size()) + "\n" + text;
}

// Starts the bridge as a Linux program, which Wine runs detached: neither its handles nor its end are of use.
bool startBridge(uint16_t port, const std::string& token) {
    std::string commandLine = std::string("Z:\\usr\\bin\\env python3 \"") + DOV_HOST_COMMAND_BRIDGE + "\" " +
                              std::to_string(port) + " " + token;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) ==
        0) {
        return false;
    }
    for (HANDLE handle : {process.hProcess, process.hThread}) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
    return true;
}

// The connection of the bridge that shows the token; anyone else who connects is dropped.
os::Socket awaitBridge(os::Socket& listener, const std::string& token) {
    const auto deadline = std::chrono::steady_clock::now() + kCallbackWait;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!listener.awaitReadable(left).ok()) {
            break;
        }
        os::Socket peer;
        if (!listener.accept(peer).ok()) {
            continue;
        }
        std::string line;
        if (receive(peer, line, kCallbackWait, token.size() + 1) && line == token + "\n") {
            return peer;
        }
    }
    return {};
}

}  // namespace

struct HostCommand::State {
    os::SocketLibrary library;
    os::Socket bridge;
    std::string received;  // bytes of the bridge not yet decoded
    std::string output;    // decoded output that readLine has not taken
    bool outputEnded = false;
    bool failed = false;

    // Decodes what has arrived; false when more must be received first.
    bool decode() {
        const size_t end = received.find('\n');
        if (end == std::string::npos) {
            return false;
        }
        size_t length = 0;
        if (std::from_chars(received.data(), received.data() + end, length).ec != std::errc()) {
            failed = true;
            return false;
        }
        if (received.size() - end - 1 < length) {
            return false;
        }
        output += received.substr(end + 1, length);
        received.erase(0, end + 1 + length);
        outputEnded = length == 0;
        return true;
    }

    // Receives and decodes the next chunk of output; false once the output has ended or the bridge failed.
    bool pull() {
        while (!outputEnded && !failed) {
            if (decode()) {
                return !outputEnded;
            }
            char buffer[4096];
            if (!bridge.awaitReadable(kCommandWait).ok()) {
                failed = true;
                break;
            }
            const os::SocketResult result = bridge.receive(buffer, sizeof buffer);
            if (!result.ok() && result.status != os::SocketStatus::wouldBlock) {
                failed = true;
                break;
            }
            received.append(buffer, result.bytes);
        }
        return false;
    }
};

HostCommand::HostCommand(const std::string& command) : state_(std::make_unique<State>()) {
    os::Socket listener;
    std::string token = randomToken();
    if (!state_->library.status().ok() || !listener.listenTcp({os::Ipv4Address::loopback(), 0}).ok() ||
        !startBridge(listener.localEndpoint()->port, token)) {
        state_->failed = true;
        return;
    }
    state_->bridge = awaitBridge(listener, token);
    state_->failed = !state_->bridge.isOpen() ||
                     !sendAll(state_->bridge, field(hostPath(std::filesystem::current_path())) + field(command));
}

HostCommand::~HostCommand() {
    if (state_ != nullptr) {
        wait();
    }
}

bool HostCommand::readLine(std::string& line) {
    size_t end = state_->output.find('\n');
    while (end == std::string::npos && state_->pull()) {
        end = state_->output.find('\n');
    }
    const size_t take = end == std::string::npos ? state_->output.size() : end + 1;
    line = state_->output.substr(0, take);
    state_->output.erase(0, take);
    return !line.empty();
}

HostCommandRun HostCommand::wait() {
    HostCommandRun run;
    while (state_->pull()) {
    }
    // The status follows the end of the output, and may have come with it.
    std::string status = std::move(state_->received);
    int code = 0;
    if (!state_->failed && receive(state_->bridge, status, kCommandWait) &&
        std::from_chars(status.data(), status.data() + status.size(), code).ec == std::errc()) {
        run.status = code;
    }
    run.output = std::move(state_->output);
    state_.reset();
    return run;
}

std::string hostPath(const std::filesystem::path& path) {
    if (path.is_relative()) {
        return path.generic_string();
    }
    // Wine's own export; on Windows itself there is no Linux side and the path stays as it is.
    using ToUnix = char* (*)(const wchar_t*);
    static const ToUnix toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* converted = toUnix != nullptr ? toUnix(path.wstring().c_str()) : nullptr;
    if (converted == nullptr) {
        return path.string();
    }
    std::string text(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return text;
}

#else

struct HostCommand::State {
    FILE* pipe = nullptr;
};

HostCommand::HostCommand(const std::string& command) : state_(std::make_unique<State>()) {
    state_->pipe = ::popen(("(" + command + "\n) 2>&1 </dev/null").c_str(), "r");
}

HostCommand::~HostCommand() {
    if (state_ != nullptr) {
        wait();
    }
}

bool HostCommand::readLine(std::string& line) {
    line.clear();
    for (int c = 0; state_->pipe != nullptr && (c = std::fgetc(state_->pipe)) != EOF;) {
        line += static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return !line.empty();
}

HostCommandRun HostCommand::wait() {
    HostCommandRun run;
    if (state_->pipe != nullptr) {
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, state_->pipe)) != 0) {
            run.output.append(buffer, count);
        }
        const int status = ::pclose(state_->pipe);
        run.status = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    state_.reset();
    return run;
}

std::string hostPath(const std::filesystem::path& path) {
    return path.string();
}

#endif

HostCommandRun runHostCommand(const std::string& command) {
    return HostCommand(command).wait();
}

std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (const char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

bool hostCommandRuns(const std::string& program) {
    // Guards known, the answers so far.
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    {
        const std::lock_guard lock(mutex);
        if (const auto it = known.find(program); it != known.end()) {
            return it->second;
        }
    }
    const bool runs = runHostCommand(program + " --version").status == 0;
    const std::lock_guard lock(mutex);
    return known.emplace(program, runs).first->second;
}

}  // namespace dovtest
