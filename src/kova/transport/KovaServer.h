#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kova/codec/KovaInterfaces.h"
#include "kova/transport/KovaHoldBack.h"
#include "kova/transport/KovaProcessEventsThread.h"

namespace kova::r0main {
class KovaLogger;
class KovaRequest;
class KovaRequestSender;
}  // namespace kova::r0main

namespace kova::impl {

class KovaRpcAdapterSocket;
class KovaSocket;
class KovaSocketSet;

// The Kova TCP server: a listener on 127.0.0.1 (or all addresses when remote access is asked for), or one
// connected socket handed over by its number, served by the event thread "CV Kova Events" with one adapter per
// client. It never decodes what it carries: adapters hand messages to the connection's router.
//
// The owner's thread constructs, starts, stops and destroys it; the destructor must not run on the event
// thread. requestStop may be called from any thread, the event thread included (a client's tcpServer_stop).
class KovaServer : public KovaProcessEventsInterface, public r0main::KovaServerInterface {
public:
    static constexpr uint64_t kDefaultPort = 7100;
    static constexpr uint64_t kDefaultPortRange = 63;
    static constexpr uint64_t kNoPort = ~uint64_t{0};
    static constexpr std::chrono::milliseconds kAcceptPause{100};

    // logger receives every line of the server, its sockets and adapters; sender sends the shutdown request of
    // socketfd mode; connection registers the clients' channels. All are borrowed and must outlive the server.
    KovaServer(r0main::KovaLogger& logger, r0main::KovaRequestSender& sender,
               r0main::KovaConnectionInterface& connection);
    ~KovaServer() override;
    KovaServer(const KovaServer&) = delete;
    KovaServer& operator=(const KovaServer&) = delete;

    // Parses the connection specification and starts listening or takes over the socket. The port in TCP mode,
    // kNoPort in socketfd mode. Throws KovaErrorExceptionString or KovaInternalError; after a failure only an
    // open listener may be left, which stopServer or the destructor closes.
    uint64_t startServer(const std::string& connectionSpec) override;
    uint16_t getPort() const override { return port_; }
    void requestStop() override;
    bool isEventThread() const override;

    // E_ok, or the error of creating, binding or listening.
    int32_t startTcpListen(uint16_t port, uint16_t endPort, bool allowRemote);
    void connectSocketFd(uint64_t socketHandle);
    // Ends the event thread and closes every connection; any number of times.
    void stopServer();

    uint32_t verbose() const { return verbose_; }
    const std::string& helpText() const { return helpText_; }

    // The event loop.
    void processEvents() override;
    void waitForEvent() override;
    void stopWaitForEvent() override;

private:
    void setVerbose(uint32_t verbose);
    void startThread();
    void acceptConnections();
    void removeConnection(size_t index);
    void closeAllConnections();
    void closeListener();
    void requestShutdown();

    std::string helpText_;
    r0main::KovaLogger& logger_;
    r0main::KovaRequestSender& sender_;
    r0main::KovaConnectionInterface& connection_;
    uint16_t port_ = 0;
    std::unique_ptr<KovaSocket> ownSocket_;
    bool listening_ = false;
    std::unique_ptr<KovaSocketSet> socketSet_;
    // Of every client; outlives the adapters, and tells the connection's routing which answers settle what.
    r0main::KovaAnswerRouting* const answerRouting_;  // the connection's, when it offers one
    KovaHoldBack holdBack_;
    // One client: its adapter, and its socket unless it is the own socket (socketfd mode).
    struct Connection {
        std::unique_ptr<KovaRpcAdapterSocket> adapter;
        std::unique_ptr<KovaSocket> socket;
        std::string info;
    };
    // In the order of acceptance; the event thread alone touches them while it runs.
    std::vector<Connection> connections_;
    std::atomic<uint32_t> verbose_{0};   // a later start may raise it while the thread runs
    std::atomic<bool> stopping_{false};  // releases throttled senders; no frame is routed once set
    std::chrono::steady_clock::time_point acceptPausedUntil_{};
    bool acceptPaused_ = false;  // the listener was left out of the waits and is due for another try
    std::unique_ptr<KovaProcessEventsThread> thread_;
    // The shutdown request of socketfd mode, sent without waiting; its answer arrives on any thread.
    std::unique_ptr<r0main::KovaRequest> shutdownRequest_;
};

// The factory that the engine hands to the global instance.
r0main::KovaServerFactory kovaServerFactory();

}  // namespace kova::impl
