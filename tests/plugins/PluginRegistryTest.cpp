/*
 * Checks the table that maps a plugin type's name to the factory making its packets: how an entry
 * gets in, when it is refused, and what its removal does to later lookups and to packets already
 * queued. Most tests register a RecordingPlugin creator and hold the returned
 * ScopedFactoryRegistration, whose reset or destruction takes the name out again, so the handle
 * has to live as long as the type is needed. The registry outlives a single test, and two tests
 * count exactly three entries, so a test must leave the built-in types, and nothing else, behind.
 * Outcomes are read from factory pointers, the journal, captured logs and recorded replies.
 */
#include <gtest/gtest.h>

#include <latch>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "FakePacket.hpp"
#include "RecordingPlugin.hpp"
#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "nvutil/ScopedFactoryRegistration.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/InternalEvalPlugin.hpp"
#include "tzk/PacketInfo.hpp"
#include "tzk/PacketInfoStream.hpp"
#include "tzk/PluginRegistry.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Logging.hpp"
#include "tzkhost/testing/Replies.hpp"

using namespace tzk;
using nvutil::ScopedFactoryRegistration;
using nvutil::cmddistributor::EvalIIP;
using nvutil::cmddistributor::IIP;
using tzkhost::testing::Journal;
using tzktest::FakePacket;
using tzktest::RecordingPlugin;

namespace {

// The type travels as plain text and is not looked up here, so a packet may name a type that is
// not registered, such as "recording" after its registration was given up.
boost::shared_ptr<IIP const> evalPacket(std::string pluginType) {
    return boost::make_shared<EvalIIP const>(u"x = 1", TzkStreamID{0}, std::move(pluginType));
}

// The ID, context and mode are fixed fillers that no test asserts on, which is why callers can
// pass WylID(1) beside the WylID(3) set here.
PluginOptions optionsFor(boost::shared_ptr<IIP const> iip) {
    return PluginOptions(std::move(iip), IDType(7, 9), WylID(3), WhenToDequeue::DEQUEUE_AT_PROMPT,
                         u"");
}

// Copies the shared pointer out of the lookup, so the caller keeps the factory alive even after
// its entry is erased. An unknown name gives an empty pointer.
boost::shared_ptr<PacketInfoFactory const> factoryOf(std::string const& name) {
    auto found = getRegistry().find(name);
    return found ? *found : boost::shared_ptr<PacketInfoFactory const>();
}

// The packet object a factory makes for a packet, with neutral enqueue settings.
boost::shared_ptr<IntermediatePacketInfo> packetObjectOf(PacketInfoFactory const& factory,
                                                         boost::shared_ptr<IIP const> iip) {
    // Passes no queue and no event manager, which is enough for creators that fail before there is
    // a packet object to use them.
    return factory.createPacketInfo(optionsFor(std::move(iip)), WylID(3), nullptr, nullptr, {}, {},
                                    nullptr, false, false, boost::none, boost::none, false,
                                    std::chrono::milliseconds(-1), {}, {});
}

// Returns the message so that tests can compare the exact text. If nothing is thrown, the fallback
// text fails that comparison and shows up in the test output. A std::invalid_argument is caught
// too, being a std::logic_error, while other exception types escape to the test.
std::string logicErrorOf(std::function<void()> const& f) {
    try {
        f();
    } catch (std::logic_error const& e) {
        return e.what();
    }
    return "no std::logic_error";
}

class PluginRegistryTest : public ::testing::Test {
  protected:
    // There is no matching TearDown: registrations end with their handles, and a test that creates
    // a DefaultTzk shuts it down itself.
    void SetUp() override { tzkhost::testing::reset(); }
};

}  // namespace

TEST_F(PluginRegistryTest, BuiltinTypesAreRegistered) {
    struct Case {
        char const* name;
        bool evalPacketInfo;
    };
    for (Case const c : {Case{"user eval", true}, Case{"nonwyl internal eval", false},
                         Case{"packaged_task, no wyl", false}}) {
        // The raw pointer outlives the temporary returned by factoryOf, and stays valid because
        // the registry still owns the factory.
        auto const* factory =
            dynamic_cast<detail::BasicPacketInfoFactory const*>(factoryOf(c.name).get());
        ASSERT_NE(factory, nullptr) << c.name;
        EXPECT_NE(factory->getCreateFunction(), nullptr) << c.name;
        EXPECT_EQ(factory->usesEvalPacketInfo(), c.evalPacketInfo) << c.name;
    }
    EXPECT_EQ(getRegistry().size(), 3u);
    // Names match as a whole: "packaged_task" is merely the start of "packaged_task, no wyl" and
    // finds nothing.
    EXPECT_FALSE(getRegistry().find("packaged_task"));
}

TEST_F(PluginRegistryTest, TakenNamesAreRefusedAndTheFirstRegistrationStays) {
    // Kept to compare identity later: an equal pointer after the refused attempt proves that the
    // entry was not replaced by a similar one.
    auto const builtin = factoryOf("user eval");
    EXPECT_EQ(logicErrorOf(
                  [] { PacketInfo::registerPlugin2("user eval", &RecordingPlugin::create, true); }),
              "Attempting to register the same tzk plugin type twice.");
    EXPECT_EQ(factoryOf("user eval"), builtin);
    // The built-in type still makes its plugins.
    EXPECT_NE(createRegisteredPlugin("user eval", optionsFor(evalPacket("user eval")), WylID(1)),
              nullptr);

    ScopedFactoryRegistration first =
        PacketInfo::registerPlugin2("recording", &RecordingPlugin::create, false);
    auto const registered = factoryOf("recording");
    // Differs from the first registration in both creator and flag, so an attempt that overwrote
    // the entry before throwing could not pass unnoticed.
    EXPECT_EQ(logicErrorOf([] {
                  PacketInfo::registerPlugin2("recording", &RecordingPlugin::createNothing, true);
              }),
              "Attempting to register the same tzk plugin type twice.");
    EXPECT_EQ(factoryOf("recording"), registered);
    EXPECT_NE(createRegisteredPlugin("recording", optionsFor(evalPacket("recording")), WylID(1)),
              nullptr);
}

TEST_F(PluginRegistryTest, GivingUpARegistrationUnregistersTheType) {
    ScopedFactoryRegistration registration =
        PacketInfo::registerPlugin2("recording", &RecordingPlugin::create, true);
    auto const* factory =
        dynamic_cast<detail::BasicPacketInfoFactory const*>(factoryOf("recording").get());
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->usesEvalPacketInfo());
    EXPECT_EQ(factory->getCreateFunction(), &RecordingPlugin::create);

    // A factory found before the undo stays usable.
    auto const kept = factoryOf("recording");
    // From here on the raw pointer above must not be relied on; kept holds its own reference.
    // Lookup by name fails at once, while the kept factory still makes plugins.
    registration.reset();
    EXPECT_FALSE(getRegistry().find("recording"));
    EXPECT_EQ(
        logicErrorOf([] { createPluginByName(optionsFor(evalPacket("recording")), "recording"); }),
        "unknown tzk plugin: recording");
    EXPECT_NE(kept->createPlugin(optionsFor(evalPacket("recording")), WylID(1)), nullptr);

    // The name is free again.
    ScopedFactoryRegistration again =
        PacketInfo::registerPlugin2("recording", &RecordingPlugin::create, false);
    EXPECT_TRUE(getRegistry().find("recording"));
}

// A null name is stored as "", so the two collide: a second registration under "" is refused until
// the first is given up.
TEST_F(PluginRegistryTest, NullNameRegistersTheEmptyName) {
    ScopedFactoryRegistration registration =
        PacketInfo::registerPlugin2(nullptr, &RecordingPlugin::create, false);
    EXPECT_TRUE(getRegistry().find(""));
    EXPECT_EQ(
        logicErrorOf([] { PacketInfo::registerPlugin2("", &RecordingPlugin::create, false); }),
        "Attempting to register the same tzk plugin type twice.");
    registration.reset();
    EXPECT_FALSE(getRegistry().find(""));
}

TEST_F(PluginRegistryTest, RegistrationsWithoutCreatorOrFactoryAreRefused) {
    // std::invalid_argument is narrower than the std::logic_error thrown for a taken name, so this
    // also tells the two refusals apart.
    EXPECT_THROW(PacketInfo::registerPlugin2("no creator", nullptr, false), std::invalid_argument);
    EXPECT_THROW(registerPacketInfoFactory("no factory", nullptr), std::invalid_argument);
    EXPECT_FALSE(getRegistry().find("no creator"));
    EXPECT_FALSE(getRegistry().find("no factory"));
    EXPECT_EQ(getRegistry().size(), 3u);
}

TEST_F(PluginRegistryTest, PacketObjectsThatCannotBeMadeAreEmptyAndLogged) {
    tzkhost::testing::captureLogs();
    // The mask has to admit level 256, the level the records below carry, before the packet
    // objects are attempted.
    tzkhost::testing::setLogLevelMask("tzk::DefaultPacketInfo", 256);
    ScopedFactoryRegistration throwing =
        PacketInfo::registerPlugin2("throwing", &RecordingPlugin::createThrowing, false);
    ScopedFactoryRegistration nothing =
        PacketInfo::registerPlugin2("nothing", &RecordingPlugin::createNothing, false);
    for (char const* type : {"throwing", "nothing"}) {
        // A creator that throws and one that makes nothing end alike for the caller: an empty
        // pointer and no exception.
        EXPECT_FALSE(packetObjectOf(*factoryOf(type), evalPacket(type))) << type;
    }
    auto const records = tzkhost::testing::capturedLogs("tzk::DefaultPacketInfo");
    // One record per failed type, in the order of the loop above.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, 256u);
    EXPECT_NE(records[0].text.find("Could not make the packet object of plugin type throwing"),
              std::string::npos)
        << records[0].text;
    EXPECT_NE(records[1].text.find("plugin type nothing"), std::string::npos) << records[1].text;
}

TEST_F(PluginRegistryTest, ConcurrentRegistrationsOfOneNameLetOneWin) {
    constexpr int threads = 8;
    // Holds the threads back until the eighth arrives, so that the registrations overlap as far as
    // possible.
    std::latch start(threads);
    // Sized before the threads start: each writes just its own slot, so no lock is needed, and the
    // winning handle outlives its thread. Otherwise the name would be freed early and a second
    // thread could win.
    std::vector<ScopedFactoryRegistration> made(threads);
    std::atomic<int> refused{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            try {
                made[t] = PacketInfo::registerPlugin2("contested", &RecordingPlugin::create, false);
            } catch (std::logic_error const&) {
                ++refused;
            }
        });
    }
    for (auto& th : pool) th.join();
    // With 8 threads, 7 are refused; their slots keep the default handle, which converts to false,
    // leaving a count of 1.
    EXPECT_EQ(refused.load(), threads - 1);
    EXPECT_EQ(std::count_if(made.begin(), made.end(), [](auto const& r) { return bool(r); }), 1);
    // Destroying the winner's handle unregisters the name.
    made.clear();
    EXPECT_FALSE(getRegistry().find("contested"));
}

TEST_F(PluginRegistryTest, StreamOutputNamesThePacketOrNullptr) {
    FakePacket::Options withIIP;
    withIIP.iip = evalPacket("user eval");
    auto const with = FakePacket::make(withIIP);
    auto const without = FakePacket::make("p", IDType(1, 1));

    std::ostringstream narrow;
    narrow << *with << '|' << *without;
    EXPECT_EQ(narrow.str(), "IIP: \"user eval\" stream=0|IIP: nullptr");

    std::basic_stringbuf<char16_t> wideBuffer;
    std::basic_ostream<char16_t> wide(&wideBuffer);
    // The operator must return the very stream it was given, or chained output would go elsewhere.
    EXPECT_EQ(&(wide << *with), &wide);
    wide << *without;
    // Both insertions land in one buffer with no separator, unlike the narrow case, which puts '|'
    // between them.
    EXPECT_EQ(wideBuffer.str(), u"IIP: \"user eval\" stream=0IIP: nullptr");
}

TEST_F(PluginRegistryTest, GivingUpARegistrationDiscardsTheTypesQueuedPacketsEverywhere) {
    auto const first = DefaultTzk::create(WylID(21), BvnID(1));
    auto const second = DefaultTzk::create(WylID(22), BvnID(1));
    // The label identifies the packet in the journal; the plugin type is what the withdrawal
    // matches. The packets go straight into the queue, so "other" needs no registration.
    auto queue = [](DefaultTzk& tzk, std::string label, std::string pluginType) {
        FakePacket::Options o;
        o.label = std::move(label);
        o.pluginType = std::move(pluginType);
        tzk.enqueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, FakePacket::make(std::move(o)), u"", u"",
                         nullptr, {});
    };
    ScopedFactoryRegistration registration =
        PacketInfo::registerPlugin2("recording", &RecordingPlugin::create, false);
    queue(*first, "a", "recording");
    queue(*first, "b", "other");
    queue(*second, "c", "recording");
    // The trailing space makes this a different type, so the packet must survive: matching is
    // exact.
    queue(*second, "d", "recording ");
    ASSERT_EQ(first->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PROMPT), 2u);
    // Drops what queueing recorded, so the counts below cover the withdrawal alone.
    Journal::clear();

    registration.reset();

    EXPECT_FALSE(getRegistry().find("recording"));
    EXPECT_EQ(Journal::count("packet a sendDiscarded"), 1u);
    EXPECT_EQ(Journal::count("packet c sendDiscarded"), 1u);
    EXPECT_EQ(Journal::count("packet b"), 0u);
    EXPECT_EQ(Journal::count("packet d"), 0u);
    // Each queue held two packets and lost one: b stays in the first, d in the second.
    EXPECT_EQ(first->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PROMPT), 1u);
    EXPECT_EQ(second->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PROMPT), 1u);
    first->shutdown();
    second->shutdown();
}

// A registered type whose creator fails on delivery: no half-made packet is queued, the failure
// is logged, and the requester is still answered, with the packet's Discarded event.
TEST_F(PluginRegistryTest, FailingCreatorOnDeliveryIsLoggedAndAnsweredWithDiscarded) {
    tzkhost::testing::captureLogs();
    tzkhost::testing::setLogLevelMask("tzk::DefaultPacketInfo", 256);
    ScopedFactoryRegistration registration =
        PacketInfo::registerPlugin2("throwing", &RecordingPlugin::createThrowing, false);
    // deliver is static and is handed no queue; the message carries the same WylID(31) as the
    // queue created here.
    auto const tzk = DefaultTzk::create(WylID(31), BvnID(1));

    nvutil::cmddistributor::IIPEnqueueMessage::Fields f;
    f.iip = evalPacket("throwing");
    f.id = IDType(55, 0);
    f.wylid = WylID(31);
    f.mode = WhenToDequeue::DEQUEUE_AT_PROMPT;
    // Request number 55 is what repliesTo looks up below. The 55 in the packet's ID is separate,
    // and is checked on the Discarded event itself.
    foundation::msg_svc::exchange::Routing const routing(
        foundation::msg_svc::exchange::Address("client"), 55);
    DefaultTzk::deliver(routing, nvutil::cmddistributor::IIPEnqueueMessage(std::move(f)));

    EXPECT_EQ(tzk->getTotalPacketCount(), 0u);
    auto const replies = tzkhost::testing::repliesTo(55);
    ASSERT_EQ(replies.size(), 1u);
    auto const discarded = replies[0].reply->payloadAs<nvutil::cmddistributor::IIPDiscardedEvent>();
    ASSERT_TRUE(discarded);
    EXPECT_EQ(discarded->getID(), IDType(55, 0));
    auto const records = tzkhost::testing::capturedLogs("tzk::DefaultPacketInfo");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find("plugin type throwing"), std::string::npos) << records[0].text;
    tzk->shutdown();
}

// The library knows its built-in entries without a look at the map; one erased through the map is
// gone from every lookup, and what is registered under its name then makes the packets.
TEST_F(PluginRegistryTest, ABuiltinEntryErasedThroughTheMapIsNoLongerUsed) {
    std::string const name = "nonwyl internal eval";
    auto const tzk = DefaultTzk::create(WylID(32), BvnID(1));
    // Makes a new packet object on each call, so the answer reflects the registry at that moment.
    // It yields null when no packet object could be made.
    auto const pluginMadeFor = [&] {
        auto const packet =
            boost::dynamic_pointer_cast<DefaultPacketInfo>(DefaultPacketInfo::create(
                optionsFor(evalPacket(name)), WylID(32), tzk, tzk->getLocalEventMgr(), {}, {},
                nullptr, false, false, boost::none, boost::none, false,
                std::chrono::milliseconds(-1), {}, {}));
        return packet ? packet->getPlugin() : nullptr;
    };
    // Holds the factory across the erase, so that the same object can be put back.
    auto const builtin = factoryOf(name);
    ASSERT_TRUE(dynamic_cast<InternalEvalPlugin*>(pluginMadeFor().get()));

    ASSERT_TRUE(getRegistry().erase(name));
    // Puts the built-in entry back on every exit, including the early return of a failed ASSERT.
    // It erases first because insert does not replace an entry that is present. It holds
    // references, so name and builtin must be declared before it to be destroyed after it.
    struct Restore {
        std::string const& name;
        boost::shared_ptr<PacketInfoFactory const> const& builtin;
        ~Restore() {
            getRegistry().erase(name);
            getRegistry().insert(PluginRegistry::value_type(name, builtin));
        }
    } const restore{name, builtin};
    EXPECT_FALSE(pluginMadeFor());
    {
        // Scoped so that the name is free again before the built-in factory is inserted below.
        ScopedFactoryRegistration const other =
            PacketInfo::registerPlugin2(name.c_str(), &RecordingPlugin::create, false);
        EXPECT_TRUE(dynamic_cast<RecordingPlugin*>(pluginMadeFor().get()));
    }
    // Giving up the replacement leaves the name empty; it does not bring the built-in type back.
    EXPECT_FALSE(pluginMadeFor());
    ASSERT_TRUE(getRegistry().insert(PluginRegistry::value_type(name, builtin)));
    EXPECT_TRUE(dynamic_cast<InternalEvalPlugin*>(pluginMadeFor().get()));
    tzk->shutdown();
}
