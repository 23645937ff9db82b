// End-to-end round trips of a debugger against rv32-platform on loopback, each measured side by side with its
// yardstick in the same run: a bare echo of the same bytes, plus one slice of the core where the core runs, or a
// stream of the same size for bulk reads; and loads of large images, against objcopy converting the same files. The
// counter "ratio" is our time over the yardstick's, "yardstick_ns" the yardstick's time per iteration, "ours_ns"
// ours (the benchmark's own time is that of both). The platform is the rv32-platform beside this program, or
// $DOV_RV32_PLATFORM.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"

namespace {

using Clock = std::chrono::steady_clock;
using kova::r0main::KovaDecodedRequest;
using kova::r0main::KovaDecodedResponse;
using kova::r0main::KovaRequestWriter;
using kova::r0main::KovaU64JsonObjectWriter;
using kova::r0main::KovaU64JsonReader;
using kova::r0main::KovaU64JsonStringConstant;
using kova::r0main::KovaU64JsonWriter;

constexpr uint64_t kRam = 0x80000000;
constexpr uint64_t kSliceInstructions = 10'000;  // the core runs this many instructions between its waits
constexpr size_t kBulkBytes = 16 << 20;
constexpr uint32_t kPcRegister = 32;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A blocking TCP connection on loopback without Nagle's delay.
class Link {
public:
    explicit Link(int fd) : fd_(fd) {
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    static Link to(uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            fail("connect");
        }
        return Link(fd);
    }
    Link(Link&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Link& operator=(Link&&) = delete;
    ~Link() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    void send(const void* data, size_t size) const {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::send(fd_, static_cast<const char*>(data) + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) {
                fail("send");
            }
            done += static_cast<size_t>(n);
        }
    }
    void send(const std::string& bytes) const { send(bytes.data(), bytes.size()); }
    void read(void* data, size_t size) const {
        for (size_t done = 0; done < size;) {
            const ssize_t n = recv(fd_, static_cast<char*>(data) + done, size - done, 0);
            if (n <= 0) {
                fail("recv");
            }
            done += static_cast<size_t>(n);
        }
    }
    std::string read(size_t size) const {
        std::string bytes(size, '\0');
        read(bytes.data(), size);
        return bytes;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// A server that does no work: it reads a request and sends back an answer of the size asked for. The yardstick
// of a round trip with the same bytes on the wire, and of a bulk read at loopback bandwidth.
class Echo {
public:
    Echo() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            fail("echo listener");
        }
        thread_ = std::thread([this] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            Link peer(fd);
            std::vector<char> buffer;
            try {
                for (;;) {
                    uint32_t sizes[2];
                    peer.read(sizes, sizeof sizes);
                    buffer.resize(std::max(sizes[0], sizes[1]));
                    peer.read(buffer.data(), sizes[0]);
                    peer.send(buffer.data(), sizes[1]);
                }
            } catch (const std::runtime_error&) {
                // the client is gone
            }
        });
        client_ = std::make_unique<Link>(Link::to(ntohs(address.sin_port)));
    }
    ~Echo() {
        client_.reset();
        thread_.join();
        close(listener_);
    }
    // One round trip: request out, answerBytes back.
    void roundTrip(const std::string& request, size_t answerBytes) {
        const uint32_t sizes[2] = {static_cast<uint32_t>(request.size()), static_cast<uint32_t>(answerBytes)};
        std::string message(reinterpret_cast<const char*>(sizes), sizeof sizes);
        client_->send(message + request);
        answer_.resize(answerBytes);
        client_->read(answer_.data(), answerBytes);
    }

private:
    int listener_ = -1;
    std::thread thread_;
    std::unique_ptr<Link> client_;
    std::string answer_;
};

std::string platformPath() {
    if (const char* path = std::getenv("DOV_RV32_PLATFORM")) {
        return path;
    }
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "rv32-platform").string();
}

// rv32-platform with both servers, running a program that never ends; stopped with Ctrl-C.
class Platform {
public:
    explicit Platform(bool running) {
        image_ = std::filesystem::temp_directory_path() / ("system-bench-" + std::to_string(getpid()) + ".bin");
        {
            const uint32_t loop = 0x0000006F;  // jal x0, 0
            std::ofstream(image_, std::ios::binary).write(reinterpret_cast<const char*>(&loop), sizeof loop);
        }
        int out[2];
        if (pipe(out) != 0) {
            fail("pipe");
        }
        const std::string program = platformPath();
        const std::string data = image_.string() + "@0x80000000";
        std::vector<std::string> args = {program, "-q", "-I", "-S", "-p", "--data", data};
        if (running) {
            args.push_back("-R");
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        output_ = fdopen(out[0], "r");
        char line[512];
        while ((kova_ == 0 || vepu_ == 0) && std::fgets(line, sizeof line, output_) != nullptr) {
            unsigned port = 0;
            if (std::sscanf(line, "Kova server started listening to port %u", &port) == 1) {
                kova_ = static_cast<uint16_t>(port);
            } else if (std::sscanf(line, "VEPU server started listening to port %u", &port) == 1) {
                vepu_ = static_cast<uint16_t>(port);
            }
        }
        if (kova_ == 0 || vepu_ == 0) {
            throw std::runtime_error("the platform did not start its servers: " + program);
        }
    }
    ~Platform() {
        kill(pid_, SIGINT);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        std::fclose(output_);
        std::filesystem::remove(image_);
    }
    uint16_t kovaPort() const { return kova_; }
    uint16_t vepuPort() const { return vepu_; }

private:
    std::filesystem::path image_;
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    uint16_t kova_ = 0;
    uint16_t vepu_ = 0;
};

// A Kova client in the binary framing.
class KovaClient {
public:
    explicit KovaClient(uint16_t port) : link_(Link::to(port)) {
        link_.send(std::string("CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaU64Json\r\n\r\n"));
        std::string head;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            head += link_.read(1);
        }
        KovaU64JsonWriter writer;
        {
            KovaRequestWriter request(writer, "instanceRegistry_registerInstance", 0);
            request.setRequestId(0xFFFFFFFF00000001);
            request.params().member("instName").putString("bench.client");
            request.finish();
        }
        std::vector<uint64_t> answer = call(writer.words());
        self_ = instIdOf(answer);
        KovaU64JsonWriter find;
        {
            KovaRequestWriter request(find, "instanceRegistry_getInstanceInfoByName", 0);
            request.setRequestId(nextId());
            request.params().member("instName").putString("component.sys.cpu0");
            request.finish();
        }
        answer = call(find.words());
        core_ = instIdOf(answer);
    }

    uint64_t nextId() { return self_ << 32 | ++counter_; }
    uint64_t core() const { return core_; }
    uint64_t self() const { return self_; }

    static std::string frame(const std::vector<uint64_t>& words) {
        const uint32_t bytes = static_cast<uint32_t>(words.size() * 8);
        std::string out = "KovaU64Json:";
        out.append(reinterpret_cast<const char*>(&bytes), 4);
        out.append(reinterpret_cast<const char*>(words.data()), bytes);
        out += '\n';
        return out;
    }

    // The words of the next frame from the platform, valid until the next frame is read. Like the echo's
    // client, it reads into one buffer that it keeps.
    const std::vector<uint64_t>& nextFrame() {
        char head[16];
        link_.read(head, sizeof head);
        uint32_t bytes = 0;
        std::memcpy(&bytes, head + 12, 4);
        frame_.resize(bytes / 8);
        link_.read(frame_.data(), bytes);
        char lineFeed = 0;
        link_.read(&lineFeed, 1);
        return frame_;
    }
    static bool isResponse(const std::vector<uint64_t>& words) { return words.size() > 1 && words[0] >> 56 == 0xE2; }

    const std::vector<uint64_t>& call(const std::vector<uint64_t>& request) { return call(frame(request)); }
    const std::vector<uint64_t>& call(const std::string& framed) {
        link_.send(framed);
        for (;;) {
            const std::vector<uint64_t>& words = nextFrame();
            if (isResponse(words)) {
                if (words.size() > 3 && static_cast<uint32_t>(words[3]) != 0) {
                    throw std::runtime_error("a Kova call was refused");
                }
                return words;
            }
        }
    }

    std::vector<uint64_t> memoryRead(uint64_t bytes) {
        KovaU64JsonWriter writer;
        {
            KovaRequestWriter request(writer, "memory_read", core_);
            request.setRequestId(nextId());
            request.params().member("spaceId").putU64(0);
            request.params().member("address").putU64(kRam);
            request.params().member("byteWidth").putU64(1);
            request.params().member("count").putU64(bytes);
            request.finish();
        }
        return writer.words();
    }

    // A request of method to the core whose parameters params writes.
    template <class Params>
    std::vector<uint64_t> coreRequest(const char* method, Params&& params) {
        KovaU64JsonWriter writer;
        {
            KovaRequestWriter request(writer, method, core_);
            request.setRequestId(nextId());
            params(request.params());
            request.finish();
        }
        return writer.words();
    }

    // The U64 result of an answer.
    static uint64_t u64Of(const std::vector<uint64_t>& answer) {
        KovaU64JsonReader reader(answer.data(), answer.data() + answer.size());
        KovaDecodedResponse response = reader.readResponse();
        KovaU64JsonReader payload = response.payload();
        return payload.readU64();
    }

    // The instance id in the result object of an answer.
    static uint64_t instIdOf(const std::vector<uint64_t>& answer) {
        KovaU64JsonReader reader(answer.data(), answer.data() + answer.size());
        KovaDecodedResponse response = reader.readResponse();
        KovaU64JsonReader payload = response.payload();
        return payload.openObject().readU64Member(KovaU64JsonStringConstant("instId"));
    }

private:
    Link link_;
    std::vector<uint64_t> frame_;
    uint64_t self_ = 0;
    uint64_t core_ = 0;
    uint64_t counter_ = 1;
};

// A VEPU client bound to the core, speaking version 2.0 of the call protocol.
class VepuClient {
public:
    explicit VepuClient(uint16_t port) : link_(Link::to(port)) {
        frame();  // the greeting
        std::string bind(4, '\0');
        const uint32_t kBind = 7;
        std::memcpy(bind.data(), &kBind, 4);
        bind += std::string("sys.cpu0") + '\0';
        send(bind);
        frame();
    }
    static std::string framed(const std::string& payload) {
        const uint32_t size = static_cast<uint32_t>(payload.size());
        return std::string(reinterpret_cast<const char*>(&size), 4) + payload;
    }
    void send(const std::string& payload) const { link_.send(framed(payload)); }
    // The next frame, valid until the next one is read (into the one buffer that it keeps).
    const std::string& frame() {
        uint32_t size = 0;
        link_.read(&size, 4);
        frame_.resize(size);
        link_.read(frame_.data(), size);
        return frame_;
    }
    const std::string& call(const std::string& framedCall) {
        link_.send(framedCall);
        for (;;) {
            const std::string& reply = frame();
            uint32_t kind = 1;
            std::memcpy(&kind, reply.data(), 4);
            if (kind == 0) {
                return reply;
            }
        }
    }
    static std::string words(std::initializer_list<uint32_t> values) {
        std::string out;
        for (uint32_t v : values) {
            out.append(reinterpret_cast<const char*>(&v), 4);
        }
        return out;
    }
    static std::string registerRead() {
        // call 31: count, then one register record (number, 16 value bytes), then the side-effects byte
        return framed(words({0, 31, 1, kPcRegister}) + std::string(16, '\0') + std::string(1, '\0'));
    }
    static std::string memoryRead(uint32_t bytes) {
        // call 25: address (kind, space, address), count, unit, side effects
        return framed(words({0, 25, 0, 0, static_cast<uint32_t>(kRam), bytes, 1, 0}));
    }

private:
    Link link_;
    std::string frame_;
};

// Runs ours and the yardstick alternately, so that both see the same machine, and reports their ratio.
template <class Ours, class Yardstick>
void sideBySide(benchmark::State& state, Ours&& ours, Yardstick&& yardstick, double extraYardstickNs = 0) {
    Clock::duration oursTime{};
    Clock::duration yardstickTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        yardstick();
        const auto t2 = Clock::now();
        oursTime += t1 - t0;
        yardstickTime += t2 - t1;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double yardstickNs =
        std::chrono::duration<double, std::nano>(yardstickTime).count() / iterations + extraYardstickNs;
    const double oursNs = std::chrono::duration<double, std::nano>(oursTime).count() / iterations;
    state.counters["ours_ns"] = oursNs;
    state.counters["yardstick_ns"] = yardstickNs;
    state.counters["ratio"] = oursNs / yardstickNs;
}

// The wall-clock time of one slice of the core, from its speed running alone.
double sliceNanoseconds() {
    static const double slice = [] {
        const std::string program = platformPath();
        const auto image = std::filesystem::temp_directory_path() / ("slice-bench-" + std::to_string(getpid()));
        const uint32_t loop = 0x0000006F;
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(&loop), sizeof loop);
        constexpr uint64_t kInstructions = 50'000'000;
        const std::string command = program + " -q --data " + image.string() + "@0x80000000 --cyclelimit " +
                                    std::to_string(kInstructions) + " >/dev/null 2>&1";
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        std::filesystem::remove(image);
        return status == 0 ? ns / kInstructions * kSliceInstructions : 0.0;
    }();
    return slice;
}

void KovaMemoryRead4Paused(benchmark::State& state) {
    Platform platform(false);
    KovaClient client(platform.kovaPort());
    Echo echo;
    const std::string request = KovaClient::frame(client.memoryRead(4));
    const size_t answer = client.call(request).size() * 8 + 17;
    sideBySide(
        state, [&] { client.call(request); }, [&] { echo.roundTrip(request, answer); });
}
BENCHMARK(KovaMemoryRead4Paused)->UseRealTime();

void VepuRegisterReadPaused(benchmark::State& state) {
    Platform platform(false);
    VepuClient client(platform.vepuPort());
    Echo echo;
    const std::string request = VepuClient::registerRead();
    const size_t answer = client.call(request).size() + 4;
    sideBySide(
        state, [&] { client.call(request); }, [&] { echo.roundTrip(request, answer); });
}
BENCHMARK(VepuRegisterReadPaused)->UseRealTime();

void KovaMemoryRead4Running(benchmark::State& state) {
    Platform platform(true);
    KovaClient client(platform.kovaPort());
    Echo echo;
    const std::string request = KovaClient::frame(client.memoryRead(4));
    const size_t answer = client.call(request).size() * 8 + 17;
    sideBySide(
        state, [&] { client.call(request); }, [&] { echo.roundTrip(request, answer); }, sliceNanoseconds());
}
BENCHMARK(KovaMemoryRead4Running)->UseRealTime();

void VepuRegisterReadRunning(benchmark::State& state) {
    Platform platform(true);
    VepuClient client(platform.vepuPort());
    Echo echo;
    const std::string request = VepuClient::registerRead();
    const size_t answer = client.call(request).size() + 4;
    sideBySide(
        state, [&] { client.call(request); }, [&] { echo.roundTrip(request, answer); }, sliceNanoseconds());
}
BENCHMARK(VepuRegisterReadRunning)->UseRealTime();

// Bulk reads: the yardstick streams the same number of bytes through the echo, so that its ratio is the
// loopback bandwidth over ours.
void MemoryRead16MiBU64Json(benchmark::State& state) {
    Platform platform(false);
    KovaClient client(platform.kovaPort());
    Echo echo;
    const std::string request = KovaClient::frame(client.memoryRead(kBulkBytes));
    sideBySide(
        state, [&] { client.call(request); }, [&] { echo.roundTrip(request, kBulkBytes); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBulkBytes));
}
BENCHMARK(MemoryRead16MiBU64Json)->UseRealTime()->Unit(benchmark::kMillisecond);

void MemoryRead16MiBVepu(benchmark::State& state) {
    Platform platform(false);
    VepuClient client(platform.vepuPort());
    Echo echo;
    const std::string request = VepuClient::memoryRead(kBulkBytes);
    sideBySide(
        state, [&] { client.call(request); }, [&] { echo.roundTrip(request, kBulkBytes); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBulkBytes));
}
BENCHMARK(MemoryRead16MiBVepu)->UseRealTime()->Unit(benchmark::kMillisecond);

// "INST" events of the running core, as single notifications (the yardstick) and through an event buffer of 64 KiB
// (ours). Each takes the wall-clock time until kEvents events have arrived; "ratio" is ours per event over the
// yardstick's, so that at most 1/3 means at least 3 times as many events a second. The stream or buffer is destroyed
// after each take, and what arrives before its answer is dropped.
constexpr uint64_t kEvents = 100'000;

class InstEvents {
public:
    explicit InstEvents(KovaClient& client) : client_(client) {
        const std::vector<uint64_t> answer = client_.call(client_.coreRequest(
            "event_getEventSource", [](KovaU64JsonObjectWriter& p) { p.member("name").putString("INST"); }));
        KovaU64JsonReader reader(answer.data(), answer.data() + answer.size());
        KovaDecodedResponse response = reader.readResponse();
        KovaU64JsonReader payload = response.payload();
        source_ = payload.openObject().readU64Member(KovaU64JsonStringConstant("evSrcId"));
    }

    Clock::duration single() {
        const uint64_t esId =
            KovaClient::u64Of(client_.call(client_.coreRequest("eventStream_create", [&](KovaU64JsonObjectWriter& p) {
                p.member("evSrcId").putU64(source_);
                p.member("ecInstId").putU64(client_.self());
            })));
        const auto start = Clock::now();
        for (uint64_t received = 0; received < kEvents;) {
            if (!KovaClient::isResponse(client_.nextFrame())) {
                ++received;
            }
        }
        const Clock::duration time = Clock::now() - start;
        client_.call(client_.coreRequest("eventStream_destroy",
                                         [&](KovaU64JsonObjectWriter& p) { p.member("esId").putU64(esId); }));
        return time;
    }

    Clock::duration buffered() {
        const std::vector<uint64_t> answer =
            client_.call(client_.coreRequest("eventBuffer_create", [&](KovaU64JsonObjectWriter& p) {
                KovaU64JsonObjectWriter infos = p.member("eventStreamInfos").beginArray();
                KovaU64JsonObjectWriter info = infos.element().beginObject();
                info.member("sInstId").putU64(client_.core());
                info.member("evSrcId").putU64(source_);
                info.end();
                infos.end();
                p.member("bufferSize").putU64(64 << 10);
            }));
        KovaU64JsonReader reader(answer.data(), answer.data() + answer.size());
        KovaDecodedResponse response = reader.readResponse();
        KovaU64JsonReader payload = response.payload();
        const uint64_t evBufId = payload.openObject().readU64Member(KovaU64JsonStringConstant("evBufId"));
        const auto start = Clock::now();
        for (uint64_t received = 0; received < kEvents;) {
            const std::vector<uint64_t>& words = client_.nextFrame();
            if (!KovaClient::isResponse(words)) {
                received += eventsIn(words);
            }
        }
        const Clock::duration time = Clock::now() - start;
        client_.call(client_.coreRequest("eventBuffer_destroy",
                                         [&](KovaU64JsonObjectWriter& p) { p.member("evBufId").putU64(evBufId); }));
        return time;
    }

private:
    // The number of events in a buffer's notification: the element count of its "events" array.
    static uint64_t eventsIn(const std::vector<uint64_t>& words) {
        KovaU64JsonReader reader(words.data(), words.data() + words.size());
        KovaDecodedRequest request(reader);
        if (request.method() != "ebc_default" || !request.params().findMember(KovaU64JsonStringConstant("events"))) {
            return 0;
        }
        return request.params().reader().openArray().count();
    }

    KovaClient& client_;
    uint64_t source_ = 0;
};

void InstEventsBufferedAgainstSingle(benchmark::State& state) {
    Platform platform(true);
    KovaClient client(platform.kovaPort());
    InstEvents events(client);
    Clock::duration ours{};
    Clock::duration yardstick{};
    for (auto _ : state) {
        ours += events.buffered();
        yardstick += events.single();
    }
    const double count = static_cast<double>(state.iterations()) * static_cast<double>(kEvents);
    const double oursNs = std::chrono::duration<double, std::nano>(ours).count() / count;
    const double yardstickNs = std::chrono::duration<double, std::nano>(yardstick).count() / count;
    state.counters["ours_ns"] = oursNs;
    state.counters["yardstick_ns"] = yardstickNs;
    state.counters["ratio"] = oursNs / yardstickNs;
    state.counters["events_per_s_buffered"] = 1e9 / oursNs;
    state.counters["events_per_s_single"] = 1e9 / yardstickNs;
}
BENCHMARK(InstEventsBufferedAgainstSingle)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs a program with its output thrown away and returns its wall-clock time; it must exit with status 0.
Clock::duration runQuietly(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        fail("run " + args[0]);
    }
    const Clock::duration time = Clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args[0] + " failed: " + args.back());
    }
    return time;
}

// An image of 16 MiB of data at the start of RAM, and one of a single word, in a text format ("srec" or "ihex"),
// both made by objcopy from binary images whose first word is a loop, so that the core has something to run.
class TextImages {
public:
    explicit TextImages(const std::string& format)
        : dir_(std::filesystem::temp_directory_path() / ("image-bench-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir_);
        std::mt19937 random(7);
        std::string bytes(kBulkBytes, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        const uint32_t loop = 0x0000006F;  // jal x0, 0
        std::memcpy(bytes.data(), &loop, sizeof loop);
        large_ = convert("large", bytes, format);
        single_ = convert("single", bytes.substr(0, sizeof loop), format);
        binary_ = (dir_ / "converted.bin").string();
    }
    ~TextImages() { std::filesystem::remove_all(dir_); }
    const std::string& large() const { return large_; }
    const std::string& single() const { return single_; }
    // Where objcopy writes the binary image that it converts the large image into.
    const std::string& binary() const { return binary_; }

private:
    std::string convert(const std::string& name, const std::string& bytes, const std::string& format) const {
        const std::string binary = (dir_ / (name + ".bin")).string();
        std::ofstream(binary, std::ios::binary) << bytes;
        const std::string text = (dir_ / (name + "." + format)).string();
        runQuietly({"objcopy", "-I", "binary", "-O", format, "--change-addresses", "0x80000000", binary, text});
        return text;
    }

    std::filesystem::path dir_;
    std::string large_;
    std::string single_;
    std::string binary_;
};

// Loading an image of 16 MiB of data: the run of rv32-platform -a IMAGE --cyclelimit 1, less the same run with the
// image of one word (so that start-up and end are not counted), against objcopy converting the same file into a
// binary image. "ratio" is our time over objcopy's.
void ImageLoad16MiB(benchmark::State& state, const char* format) {
    const TextImages images(format);
    const std::string platform = platformPath();
    Clock::duration ours{};
    Clock::duration yardstick{};
    for (auto _ : state) {
        ours += runQuietly({platform, "-q", "-a", images.large(), "--cyclelimit", "1"});
        ours -= runQuietly({platform, "-q", "-a", images.single(), "--cyclelimit", "1"});
        yardstick += runQuietly({"objcopy", "-I", format, "-O", "binary", images.large(), images.binary()});
    }
    const double iterations = static_cast<double>(state.iterations());
    const double oursNs = std::chrono::duration<double, std::nano>(ours).count() / iterations;
    const double yardstickNs = std::chrono::duration<double, std::nano>(yardstick).count() / iterations;
    state.counters["ours_ns"] = oursNs;
    state.counters["yardstick_ns"] = yardstickNs;
    state.counters["ratio"] = oursNs / yardstickNs;
}
BENCHMARK_CAPTURE(ImageLoad16MiB, srec, "srec")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(ImageLoad16MiB, ihex, "ihex")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A test host with cores debug targets, from its start until its VEPU server listens: the time and the peak
// resident memory. The test host is the one beside this program.
struct StartUp {
    double ns = 0;
    double residentKiB = 0;
};

StartUp startTestHost(size_t cores) {
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "remote_test_host").string();
    int out[2];
    if (pipe(out) != 0) {
        fail("pipe");
    }
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        setenv("SERVER_VEPU_PRINT_PORT", "1", 1);
        const std::string count = std::to_string(cores);
        execl(program.c_str(), program.c_str(), "--cores", count.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* output = fdopen(out[0], "r");
    char line[256];
    const bool listening = std::fgets(line, sizeof line, output) != nullptr;
    StartUp result;
    result.ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string entry; std::getline(status, entry);) {
        if (entry.rfind("VmHWM:", 0) == 0) {
            result.residentKiB = std::strtod(entry.c_str() + 6, nullptr);
        }
    }
    kill(pid, SIGKILL);
    int ended = 0;
    waitpid(pid, &ended, 0);
    std::fclose(output);
    if (!listening) {
        throw std::runtime_error("the test host did not start: " + program);
    }
    return result;
}

// Ours: 10,000 targets; the yardstick: 1,000. Linear growth shows as a ratio of at most 10 (less where a fixed
// cost of the process dominates); "memory_ratio" is the same for the peak resident memory.
void StartUp10000TargetsAgainst1000(benchmark::State& state) {
    double large = 0;
    double small = 0;
    double largeKiB = 0;
    double smallKiB = 0;
    for (auto _ : state) {
        const StartUp big = startTestHost(10'000);
        const StartUp little = startTestHost(1'000);
        large += big.ns;
        small += little.ns;
        largeKiB += big.residentKiB;
        smallKiB += little.residentKiB;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_ns"] = large / iterations;
    state.counters["yardstick_ns"] = small / iterations;
    state.counters["ratio"] = large / small;
    state.counters["memory_ratio"] = largeKiB / smallKiB;
    state.counters["resident_kib_10000"] = largeKiB / iterations;
    state.counters["resident_kib_1000"] = smallKiB / iterations;
}
BENCHMARK(StartUp10000TargetsAgainst1000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
