/*
 * Builds small networks of connectors, ports and components, calls into them, and checks which
 * bound functions run, in what order and with which result. A binding pairs a plain function with
 * a context, here an Impl, and the record functions write each call to a shared Recorder, so its
 * entries show the path a call took. A call runs a connector's own bindings and then those of the
 * connectors linked to it, and the last one to run supplies the result. Ports link their
 * behaviours by name, and a component gives a port its name and parent. Calls store what they
 * found, so several tests change the network after a call to see that the next one follows the
 * change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ports/ComponentWithPorts.h"
#include "support/ports/Connectors.h"
#include "support/ports/Port.h"

namespace {

using hx::Binding;
using hx::CallId;
using hx::ComponentWithPorts;
using hx::MasterConnector;
using hx::PeerConnector;
using hx::Port;
using hx::SlaveConnector;

// Implementations that note who was called, in order.
struct Recorder {
    std::vector<std::string> calls;
    // Filled only by recordCallId, in step with its entries in calls.
    std::vector<uint64_t> sequences;
};

// The context behind a binding. Connectors receive its address, so an Impl and its Recorder must
// outlive the last call made through them.
struct Impl {
    Recorder* recorder;
    std::string name;
    int result;
};

// Logs name and argument, so an Impl named slave with result 7, called with 3, leaves "slave:3"
// and returns 7. Giving each Impl its own result shows whose value a chain returned.
int recordInt(void* context, int argument) {
    auto* impl = static_cast<Impl*>(context);
    impl->recorder->calls.push_back(impl->name + ":" + std::to_string(argument));
    return impl->result;
}

void recordVoid(void* context) {
    auto* impl = static_cast<Impl*>(context);
    impl->recorder->calls.push_back(impl->name);
}

int recordCallId(void* context, CallId* id, int argument) {
    auto* impl = static_cast<Impl*>(context);
    impl->recorder->calls.push_back(impl->name + "#" + std::to_string(argument));
    impl->recorder->sequences.push_back(id->sequence);
    // A value that no test expects: if it came back from a call, the result of a call id behaviour
    // would have replaced that of a normal one.
    return -1;
}

using IntSlave = SlaveConnector<int(int)>;
using IntMaster = MasterConnector<int(int)>;

// A port with the behaviours run (void()) and value (int(int)), both slave behaviours.
struct TestPort {
    Port port;
    SlaveConnector<void()> run;
    IntSlave value;
    TestPort() {
        // The port is given the addresses of its neighbouring members, so a TestPort has to stay
        // where it was built.
        port.addBehaviour("run", &run);
        port.addBehaviour("value", &value);
        port.setProtocolName("Test::Builtin.Protocol");
    }
};

// Returns what the action printed to stdout. Dumps and port reports go there, while the line about
// an undefined behaviour goes to stderr and needs its own capture.
std::string captured(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

TEST(Node, HierarchicalNameJoinsTheParentsNames) {
    ComponentWithPorts engine("engine");
    TestPort exec;
    // Publishing names the port and makes the component its parent. The behaviours already have
    // the port as parent, which completes the path engine.vepuExec.run.
    engine.publishPeerPort("vepuExec", &exec.port);
    EXPECT_EQ(exec.run.getHierarchicalName(), "engine.vepuExec.run");
    EXPECT_EQ(engine.getHierarchicalName(), "engine");
    EXPECT_EQ(exec.run.getTypeName(), "hx::SlaveConnector<void ()>");
}

// The accepted form is one or more identifiers joined by "::", then a single dot and one more
// identifier. An identifier may start with an underscore but not with a digit.
TEST(Port, ProtocolNamesOfTheScopedForm) {
    const std::pair<const char*, bool> cases[] = {
        {"A::B.c", true},     {"A.b", true},    {"ZYN::Builtin.ControlProtocol", true},
        {"_a::b_1._c", true}, {"A::.b", false}, {"A", false},
        {"1A.b", false},      {"A.b.c", false}, {"A:B.c", false},
        {"A::B.", false},     {".b", false},    {"A::B::.c", false},
    };
    for (const auto& [text, accepted] : cases) {
        // A new port for each text: a refused name leaves the port's name empty, which a name left
        // over from an earlier case would hide.
        Port port;
        port.setProtocolName(text);
        EXPECT_EQ(port.getProtocolName(), accepted ? text : "") << text;
    }
}

TEST(Port, ConnectsSameNamedBehavioursAndSkipsMissingOnes) {
    Recorder recorder;
    TestPort master;
    // Has value but no run, so that one side offers less than the other.
    Port partial;
    IntSlave value;
    partial.addBehaviour("value", &value);
    Impl impl{&recorder, "slave", 7};
    value.addBinding(Binding::make(&impl, &recordInt));

    EXPECT_TRUE(master.port.isCompatible(master.port));
    // Compatibility has a direction: every behaviour of the left port needs a partner on the
    // right, so the test fails one way and passes the other.
    EXPECT_FALSE(master.port.isCompatible(partial));  // run has no partner there
    EXPECT_TRUE(partial.isCompatible(master.port));
    // connect is more lenient than isCompatible. It links value, skips run without printing
    // anything, and reports success.
    EXPECT_EQ(captured([&] { EXPECT_TRUE(master.port.connect(partial)); }), "");
    EXPECT_EQ(master.value(3), 7);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"slave:3"});
    EXPECT_TRUE(master.run.isUnbound());

    // A connector is not a port, so the port operations refuse it with false and stay silent.
    IntSlave notAPort;
    EXPECT_EQ(captured([&] { EXPECT_FALSE(master.port.connect(notAPort)); }), "");
    EXPECT_FALSE(master.port.isCompatible(notAPort));
    EXPECT_FALSE(master.port.disconnect(notAPort));
    EXPECT_TRUE(master.port.disconnect(partial));
    EXPECT_TRUE(master.value.isUnbound());
}

TEST(Port, TheNullPortNeverConnects) {
    TestPort port;
    // One shared object, which findPort returns for a missing port. Its connect just returns
    // false, so code that goes on with it does not end the program.
    hx::NullPort* null = hx::getNullPort();
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(hx::getNullPort(), null);
    EXPECT_FALSE(null->connect(port.port));
    EXPECT_FALSE(null->isCompatible(port.port));
    EXPECT_TRUE(null->behaviours().empty());
}

TEST(Port, AMismatchPrintsTheReportAndExits) {
    TestPort source;
    Port target;
    // Same name and signature as the source's value but of the master kind, which is enough to
    // make the pair fail.
    MasterConnector<int(int)> wrongKind;
    target.addBehaviour("value", &wrongKind);
    ComponentWithPorts component("top");
    // Only the target is published, so the report shows both forms of a port's path: "(unpublished
    // port).value" and "top.in.value".
    component.publishPeerPort("in", &target);
#ifdef _WIN32
    // Death tests match with a simple expression here, which spans no lines; the report's lines are looked for alone.
    using testing::HasSubstr;
    const auto report =
        testing::AllOf(HasSubstr("Connecting 'value' from (unpublished port).value to top.in.value : FAILED"),
                       HasSubstr("*** ERROR: incompatible 'value' behavior in port protocols."),
                       HasSubstr("  Cannot connect the following two behaviors:"),
                       HasSubstr("    Source: \"(unpublished port).value\" (hx::SlaveConnector<int (int)>)"),
                       HasSubstr("    Target: \"top.in.value\" (hx::MasterConnector<int (int)>)"),
                       HasSubstr("----- detailed dumps of failing connectors -----"),
                       HasSubstr("----- end detailed dumps of failing connectors -----"));
#else
    // Here the report is a regular expression, so its parentheses and asterisks are escaped. The
    // two ".*" stand for the contents of the dumps, which are not compared.
    const char* const report = "Connecting 'value' from \\(unpublished port\\).value to top.in.value : FAILED\n\n"
                               "\\*\\*\\* ERROR: incompatible 'value' behavior in port protocols.\n"
                               "  Cannot connect the following two behaviors:\n"
                               "    Source: \"\\(unpublished port\\).value\" \\(hx::SlaveConnector<int \\(int\\)>\\)\n"
                               "    Target: \"top.in.value\" \\(hx::MasterConnector<int \\(int\\)>\\)\n\n"
                               "----- detailed dumps of failing connectors -----\n"
                               "SlaveConnector:  .*MasterConnector: .*"
                               "----- end detailed dumps of failing connectors -----\n\n";
#endif
    // connectPort ends the process with code 1, so it runs in a child process. A death test
    // matches only stderr, and the report goes to stdout; dup2 joins the two inside the child.
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            source.port.connectPort(target);
        },
        testing::ExitedWithCode(1), report);
}

TEST(Port, CloneHasTheSameShapeButNoBindingsOrLinks) {
    TestPort original;
    TestPort other;
    Recorder recorder;
    Impl impl{&recorder, "x", 1};
    // The original gets a binding and a link before it is cloned, so unbound behaviours in the
    // copy mean that neither was carried over.
    original.value.addBinding(Binding::make(&impl, &recordInt));
    original.port.connect(other.port);
    // The caller owns the clone. The cast gives null if clone() returned something other than a
    // Port, which the next line checks.
    std::unique_ptr<Port> copy(dynamic_cast<Port*>(original.port.clone()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getProtocolName(), "Test::Builtin.Protocol");
    ASSERT_EQ(copy->behaviours().size(), 2U);
    for (size_t i = 0; i < 2; ++i) {
        const auto& cloned = copy->behaviours()[i];
        EXPECT_EQ(cloned.name, original.port.behaviours()[i].name);
        const hx::ConnectorBase& copied = *cloned.connector;
        const hx::ConnectorBase& source = *original.port.behaviours()[i].connector;
        // typeid on references compares the dynamic classes, so a clone reduced to a common base
        // class would be noticed.
        EXPECT_EQ(typeid(copied), typeid(source));
        // The new connectors must name the copy as parent; otherwise their paths would lead back
        // to the original port.
        EXPECT_EQ(cloned.connector->getParent(), copy.get());
        EXPECT_TRUE(cloned.connector->isUnbound());
    }
    EXPECT_TRUE(copy->isCompatible(original.port));
}

TEST(Component, FindAndLookupPorts) {
    ComponentWithPorts component("top");
    TestPort a;
    TestPort b;
    // The index becomes part of the name, p[3], so a lookup for plain p finds nothing.
    EXPECT_TRUE(component.publishPeerPort("p", &a.port, 3));
    EXPECT_TRUE(component.publishPort("q", &b.port));
    EXPECT_EQ(component.findPort("p", 3), &a.port);
    EXPECT_EQ(component.lookupPort("p", 3), &a.port);
    EXPECT_EQ(a.port.getName(), "p[3]");
    // lookupPort fails quietly with null, while findPort prints the published ports and returns
    // the null port. Use the first where a missing port is expected.
    EXPECT_EQ(captured([&] { EXPECT_EQ(component.lookupPort("p"), nullptr); }), "");
    std::string report = captured([&] { EXPECT_EQ(component.findPort("missing"), hx::getNullPort()); });
    EXPECT_EQ(report, "findPort() failed for 'missing' in top (hx::ComponentWithPorts)\n"
                      "Published ports are:\n"
                      "\tp[3]\thx::Port\n"
                      "\tq\thx::Port\n");
}

TEST(Component, ATakenNameKeepsTheFirstPortButRenamesTheSecond) {
    ComponentWithPorts component("top");
    TestPort first;
    TestPort second;
    ASSERT_TRUE(component.publishPeerPort("p", &first.port));
    std::string report;
    report = captured([&] { EXPECT_FALSE(component.publishPeerPort("p", &second.port)); });
    // rfind with position 0 tests for a prefix. The text after the @ is an address that varies, so
    // the message is checked on both sides of it.
    EXPECT_EQ(report.rfind("publishPeerPort(p, (unpublished port) @", 0), 0U) << report;
    EXPECT_NE(report.find(") : a port with that name already exists!\n"), std::string::npos);
    EXPECT_EQ(component.lookupPort("p"), &first.port);
    // The refused port still takes the name and the parent, so neither of them proves that a
    // component can find it; only the return value or a lookup does.
    EXPECT_EQ(second.port.getName(), "p");
    EXPECT_EQ(second.port.getParent(), &component);
}

TEST(Component, ExportsNamedObjectsWithoutReplacing) {
    struct Exporting : ComponentWithPorts {
        Exporting() : ComponentWithPorts("c") {
            namedObjects_["a"] = &a;
            namedObjects_["b"] = &b;
        }
        // The hook receives the same prefix as the component's own objects, but it has to put it
        // in front of its names itself.
        void exportFurtherNamedObjects(NamedObjectMap& objects, const std::string& prefix) override {
            objects[prefix + "extra"] = &a;
        }
        int a = 0;
        int b = 0;
    } component;
    int existing = 0;
    // x.b is taken before the export. The component has a b of its own, but the entry that is
    // already there is kept, which leaves three names: x.a, x.b and x.extra.
    ComponentWithPorts::NamedObjectMap objects{{"x.b", &existing}};
    component.exportNamedObjects(objects, "x.");
    EXPECT_EQ(objects.size(), 3U);
    EXPECT_EQ(objects["x.a"], &component.a);
    EXPECT_EQ(objects["x.b"], &existing);
    EXPECT_EQ(objects["x.extra"], &component.a);
}

// ---- connectors ----

TEST(Connector, ChainsReachEveryHopInOrder) {
    Recorder recorder;
    IntSlave x, y, z;
    Impl ix{&recorder, "x", 1}, iy{&recorder, "y", 2}, iz{&recorder, "z", 3};
    x.addBinding(Binding::make(&ix, &recordInt));
    y.addBinding(Binding::make(&iy, &recordInt));
    z.addBinding(Binding::make(&iz, &recordInt));
    ASSERT_TRUE(x.connect(y));
    ASSERT_TRUE(y.connect(z));
    // The call runs x, y and z in that order and returns the result of the last one, 3.
    EXPECT_EQ(x(5), 3);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"x:5", "y:5", "z:5"}));

    // A local connector in the middle reaches only its own bindings, and so do callers through it.
    recorder.calls.clear();
    y.setLocal(true);
    x(6);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"x:6", "y:6"}));
    y.setLocal(false);

    // The same pair twice calls twice; disconnecting one direction leaves the other.
    recorder.calls.clear();
    // Connecting the pair again is not merged with the first link, so z runs twice for one call to
    // y.
    ASSERT_TRUE(y.connect(z));
    y(7);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"y:7", "z:7", "z:7"}));
    ASSERT_TRUE(z.connect(y));
    // Removes both links from y to z at once: the call y(9) below reaches only y itself.
    EXPECT_TRUE(y.disconnect(z));
    recorder.calls.clear();
    z(8);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"z:8", "y:8"}));  // z is still y's master
    recorder.calls.clear();
    y(9);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"y:9"}));
}

TEST(Connector, MasterBehavioursGatherFromTheMasters) {
    Recorder recorder;
    // The link is made from master to slave, but the call goes in at the slave and runs the
    // master's binding. With master connectors calls travel against the direction of connect. The
    // slave has no binding of its own, so the 4 can only come from the master.
    IntMaster master, slave;
    Impl impl{&recorder, "master", 4};
    master.addBinding(Binding::make(&impl, &recordInt));
    ASSERT_TRUE(master.connect(slave));
    EXPECT_EQ(slave(1), 4);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"master:1"});
    EXPECT_TRUE(hx::SlaveConnector<int(int)>().isUnbound());
}

TEST(Connector, CyclesReachEachConnectorOnceAndFollowChanges) {
    Recorder recorder;
    IntSlave x, y, z;
    Impl ix{&recorder, "x", 1}, iy{&recorder, "y", 2}, iz{&recorder, "z", 3};
    x.addBinding(Binding::make(&ix, &recordInt));
    y.addBinding(Binding::make(&iy, &recordInt));
    ASSERT_TRUE(x.connect(y));
    ASSERT_TRUE(y.connect(x));
    // The two connectors link to each other, so a walk that did not remember where it had been
    // would not end. Each call runs the caller's binding first and then the other one once.
    y(1);
    x(2);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"y:1", "x:1", "x:2", "y:2"}));

    recorder.calls.clear();
    // Calls have already gone through x and y, so they must drop what they stored. z is linked
    // first and gets its binding afterwards, and both changes have to be noticed.
    ASSERT_TRUE(y.connect(z));
    z.addBinding(Binding::make(&iz, &recordInt));
    x(3);
    y(4);
    // z has no link leading on, so a call that starts there runs only z.
    z(5);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"x:3", "y:3", "z:3", "y:4", "x:4", "z:4", "z:5"}));
}

TEST(Connector, DisconnectAllAndDestructionStopCallsToFormerPartners) {
    Recorder recorder;
    Impl impl{&recorder, "slave", 9};
    IntSlave master;
    {
        IntSlave slave;
        slave.addBinding(Binding::make(&impl, &recordInt));
        ASSERT_TRUE(master.connect(slave));
        EXPECT_EQ(master(1), 9);
        master.disconnectAll();
        EXPECT_TRUE(master.isUnbound());
        ASSERT_TRUE(master.connect(slave));
        EXPECT_EQ(master(2), 9);
    }  // the slave goes first
    // The destroyed slave has removed itself from its partner, so the master is unbound again and
    // does not hold a dangling pointer.
    EXPECT_TRUE(master.isUnbound());
    testing::internal::CaptureStderr();
    // Calling an unbound connector is not fatal: it prints the dump to stdout and one line to
    // stderr, and returns 0. Stdout and stderr are captured separately, so the two captures may
    // overlap.
    EXPECT_EQ(captured([&] { EXPECT_EQ(master(3), 0); }).rfind("SlaveConnector:  ", 0), 0U);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Call to undefined behaviour:\n");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"slave:1", "slave:2"}));

    // And the master going first leaves the slave working.
    auto* first = new IntSlave;
    IntSlave second;
    second.addBinding(Binding::make(&impl, &recordInt));
    ASSERT_TRUE(first->connect(second));
    EXPECT_EQ((*first)(4), 9);
    // Deleting the calling side must not leave the remaining connector with a reference to it; the
    // call below would run into it.
    delete first;
    EXPECT_EQ(second(5), 9);
}

TEST(Connector, UndefinedBehaviourReturnsTheZeroValue) {
    // Three return types with different empty values: false, an empty string and a null pointer.
    // Three calls also give the message three times, so it is not limited to the first.
    SlaveConnector<bool()> flag;
    SlaveConnector<std::string(const std::string&)> text;
    SlaveConnector<void*()> pointer;
    testing::internal::CaptureStderr();
    std::string dumps = captured([&] {
        EXPECT_FALSE(flag());
        EXPECT_EQ(text("x"), "");
        EXPECT_EQ(pointer(), nullptr);
    });
    const std::string message = "*** Call to undefined behaviour:\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message + message + message);
    EXPECT_NE(dumps.find("Active behaviour list @"), std::string::npos);
    EXPECT_NE(dumps.find("0 normal behaviours"), std::string::npos);
}

TEST(Connector, OneBindingIsCalledDirectlyAndASecondJoinsInOrder) {
    Recorder recorder;
    IntSlave connector;
    Impl first{&recorder, "first", 1}, second{&recorder, "second", 2};
    connector.addBinding(Binding::make(&first, &recordInt));
    EXPECT_EQ(connector(1), 1);
    // With one binding there is no list to walk: the call slot holds the bound function and its
    // context directly. A second binding needs a step in between, and the results 1 and then 2
    // show that both stages work.
    EXPECT_EQ(connector.callFunction, &recordInt);  // the slot is the implementation itself
    EXPECT_EQ(connector.callContext, &first);
    connector.addBinding(Binding::make(&second, &recordInt));
    EXPECT_EQ(connector(2), 2);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first:1", "first:2", "second:2"}));
    // The binding to remove is found by its content: this is a newly made one with the same
    // context and function, not the object that was added.
    connector.removePrecallBinding(Binding::make(&first, &recordInt));
    EXPECT_EQ(connector(3), 2);
}

TEST(Connector, CallIdBehavioursRunFirstWithRisingSequenceNumbers) {
    Recorder recorder;
    IntSlave connector;
    Impl idImpl{&recorder, "id", 0}, normal{&recorder, "normal", 5};
    connector.addCallIdPrecallBinding(Binding::make(&idImpl, &recordCallId));
    connector.addBinding(Binding::make(&normal, &recordInt));
    EXPECT_EQ(connector(1), 5);
    // The sequence number rises by one per call on this connector, starting at 1. The result stays
    // 5, taken from the normal behaviour and not from the -1 of the call id behaviour.
    EXPECT_EQ(connector(2), 5);
    EXPECT_EQ(connector(3), 5);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"id#1", "normal:1", "id#2", "normal:2", "id#3", "normal:3"}));
    EXPECT_EQ(recorder.sequences, (std::vector<uint64_t>{1, 2, 3}));
}

TEST(Connector, CompatibilityNeedsTheSameClassAndKind) {
    IntSlave slave, otherSlave;
    IntMaster master;
    SlaveConnector<int(unsigned)> otherSignature;
    // Shares the signature int(int) but is the plain base class and not SlaveConnector, so the
    // class comparison refuses it.
    hx::DirectedConnector<int(int)> plainSlave(1);
    EXPECT_TRUE(slave.isCompatible(otherSlave));
    EXPECT_FALSE(slave.isCompatible(master));
    EXPECT_FALSE(slave.connect(master));
    EXPECT_FALSE(slave.isCompatible(otherSignature));
    EXPECT_FALSE(slave.isCompatible(plainSlave));
    PeerConnector<void()> peer;
    EXPECT_FALSE(slave.isCompatible(peer));
    EXPECT_FALSE(peer.isCompatible(slave));

    std::unique_ptr<hx::Connectable> clone(slave.clone());
    const hx::Connectable& cloned = *clone;
    EXPECT_EQ(typeid(cloned), typeid(IntSlave));
    EXPECT_TRUE(clone->isCompatible(slave));
    // The local flag belongs to the connector's shape, like its kind, so a clone keeps it, whereas
    // bindings and links are dropped.
    plainSlave.setLocal(true);
    std::unique_ptr<hx::Connectable> plainClone(plainSlave.clone());
    // Gives the directed view of a Connectable, through which the local flag and the kind can be
    // read.
    auto* directed = plainClone->asDirectedConnector();
    ASSERT_NE(directed, nullptr);
    EXPECT_TRUE(directed->isLocal());
    EXPECT_EQ(directed->getKind(), 1U);
}

TEST(Connector, PeerGroupsReachAllMembersInWalkOrder) {
    Recorder recorder;
    PeerConnector<void()> x, y, z;
    Impl ix{&recorder, "x", 0}, iy{&recorder, "y", 0}, iz{&recorder, "z", 0};
    x.addBinding(Binding::make(&ix, &recordVoid));
    y.addBinding(Binding::make(&iy, &recordVoid));
    z.addBinding(Binding::make(&iz, &recordVoid));
    ASSERT_TRUE(x.connect(y));
    ASSERT_TRUE(y.connect(z));
    // The first caller fixes the order for the whole group. The call to x that follows uses the
    // same stored group and so also runs z, y, x, not x first.
    z();  // forms the group: z, y, x
    x();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"z", "y", "x", "z", "y", "x"}));
    EXPECT_NE(captured([&] { x.dump(); }).find("  Peer Group @"), std::string::npos);

    // A new binding dissolves the group; the next call forms it again from its caller.
    recorder.calls.clear();
    Impl extra{&recorder, "extra", 0};
    // The second binding of y runs directly after its first, before the walk moves on to z.
    y.addBinding(Binding::make(&extra, &recordVoid));
    EXPECT_EQ(captured([&] { x.dump(); }).find("Peer Group"), std::string::npos);
    x();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"x", "y", "extra", "z"}));

    // A member that goes leaves the others working.
    recorder.calls.clear();
    {
        PeerConnector<void()> w;
        // w joins without a binding of its own, so it adds no entry to the log. Its destruction at
        // the end of the block must take it out of the group before z is called again.
        ASSERT_TRUE(w.connect(z));
        z();
    }
    z();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"z", "y", "extra", "x", "z", "y", "extra", "x"}));
    // Only x leaves: it now runs alone, while y and z remain linked and still form a group with
    // each other.
    x.disconnectAll();
    recorder.calls.clear();
    x();
    y();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"x", "y", "extra", "z"}));
}

TEST(Connector, IsUnboundStoresTheListThatDumpShows) {
    IntSlave connector;
    // Before the first query no list exists, which the dump shows as address 0. isUnbound() builds
    // and stores one, so the same dump reads differently afterwards; the order of these steps
    // matters.
    EXPECT_NE(captured([&] { connector.dump(); }).find("Active behaviour list @0: 0 behaviours"), std::string::npos);
    EXPECT_TRUE(connector.isUnbound());
    const std::string dump = captured([&] { connector.dump(); });
    EXPECT_NE(dump.find(": 0 normal behaviours\n0 call id behaviours\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("0 normal precall bindings\n0 call id precall bindings\n"), std::string::npos) << dump;
}

TEST(Connector, MemberBindings) {
    struct Handler {
        int doubled(int value) { return 2 * value; }
    } handler;
    IntSlave connector;
    // The member function is a template argument and the object becomes the context, so handler
    // must live as long as the binding is called. The call with 21 returns 2 * 21 = 42.
    connector.addBinding(hx::bindMember<&Handler::doubled>(&handler));
    EXPECT_EQ(connector(21), 42);
}

}  // namespace
