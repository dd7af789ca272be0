/*
 * Checks how plugins take a command packet, identify themselves, produce results and are made by
 * name. PluginOptions carries the packet with its identifier, context, dequeue mode and name; a
 * plugin built from it keeps the packet only if it is of the class the plugin handles, and puts
 * the identifier on its results. A create function must be registered under a name before
 * createPluginByName() or a delegate can use it, and a delegate makes and owns an inner plugin
 * that way. The shared counts of RecordingPlugin show what was made, run and destroyed.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>

#include "RecordingPlugin.hpp"
#include "nvutil/ScopedFactoryRegistration.hpp"
#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/PacketInfo.hpp"
#include "tzk/PluginRegistry.hpp"
#include "tzkhost/testing/HostState.hpp"

using namespace tzk;
using nvutil::cmddistributor::EvalIIP;
using nvutil::cmddistributor::FEvalIIP;
using nvutil::cmddistributor::IIP;
using nvutil::cmddistributor::PackagedTaskIIP;
using nvutil::cmddistributor::RuntimeException;
using tzktest::RecordingPlugin;

namespace {

// The given string becomes the packet's plugin type, which isInstanceOf() is later compared with;
// the code text and stream do not matter to these tests.
boost::shared_ptr<IIP const> evalPacket(std::string pluginType) {
    return boost::make_shared<EvalIIP const>(u"x = 1", TzkStreamID{0}, std::move(pluginType));
}

// The defaults reappear in the expectations: a test that passes no identifier of its own looks for
// IDType(7, 9).
PluginOptions optionsFor(boost::shared_ptr<IIP const> iip, IDType id = IDType(7, 9),
                         WylID wylid = WylID(3)) {
    return PluginOptions(std::move(iip), id, wylid, WhenToDequeue::DEQUEUE_AT_PROMPT, u"job");
}

// A function-call plugin as the framework binds it, to see its packet hook.
class FEvalTestPlugin : public TzkPlugin<FEvalIIP> {
  public:
    using TzkPlugin::TzkPlugin;
    // Gives a result without an error; the tests build this plugin only for what its constructor
    // does to the packet.
    std::unique_ptr<nvutil::cmddistributor::IIPResult> execute(inWorkSpace_tag* const) override {
        return createResult(boost::none);
    }
};

// Outside plugins derive from the delegate; its constructors are theirs to call.
class TestDelegate : public DelegateToAnotherTzkPlugin {
  public:
    // A bare packet brings no request identifier and no context, so a delegate built this way
    // falls back to a default identifier. The options form below keeps the request's.
    TestDelegate(boost::shared_ptr<IIP const> const& iip, std::string const& name)
        : DelegateToAnotherTzkPlugin(iip, name) {}
    TestDelegate(PluginOptions options, std::string const& name)
        : DelegateToAnotherTzkPlugin(std::move(options), name) {}
};

class Plugins : public ::testing::Test {
  protected:
    // Puts the host state back before each test, so that nothing set up by an earlier one shows
    // through.
    void SetUp() override { tzkhost::testing::reset(); }
};

}  // namespace

TEST_F(Plugins, OptionsKeepTheirFields) {
    auto const iip = evalPacket("user eval");
    // All values differ from the defaults of optionsFor() and from one another, so a field that is
    // lost or swapped is noticed.
    PluginOptions const options(iip, IDType(1, 2), WylID(5), WhenToDequeue::DEQUEUE_AT_IDLE,
                                u"named");
    PluginOptions const copy(options);
    // The copy must pass the same checks as the original, including holding the same packet and
    // not a clone of it.
    for (PluginOptions const* o : {&options, &copy}) {
        EXPECT_EQ(o->getIIP(), iip);
        EXPECT_EQ(o->getID(), IDType(1, 2));
        EXPECT_EQ(o->getWylid(), WylID(5));
        EXPECT_EQ(o->getDequeueMode(), WhenToDequeue::DEQUEUE_AT_IDLE);
        EXPECT_EQ(o->getName(), u"named");
    }
}

TEST_F(Plugins, IsInstanceOfComparesThePluginTypeExactly) {
    struct Case {
        char const* packetType;
        char const* asked;
        bool expected;
    };
    // A trailing space on either side or a different capital letter is enough to fail, so there is
    // no trimming and no case folding. An empty type matches an empty question.
    Case const cases[] = {
        {"user eval", "user eval", true},
        {"user eval ", "user eval", false},
        {"user eval", "user eval ", false},
        {"User eval", "user eval", false},
        {"", "", true},
    };
    for (Case const& c : cases) {
        RecordingPlugin const plugin(optionsFor(evalPacket(c.packetType)));
        EXPECT_EQ(plugin.isInstanceOf(c.asked), c.expected)
            << '"' << c.packetType << "\" asked \"" << c.asked << '"';
    }
}

TEST_F(Plugins, PacketOfAnotherTypeLeavesThePluginWithoutPacket) {
    // The type string "user eval" is the usual one, but the packet is a function call while the
    // plugin handles eval packets. The packet's class decides here, not the string.
    auto const call = boost::make_shared<FEvalIIP const>(u"sum", 1, TzkStreamID{0}, "user eval");
    RecordingPlugin const plugin(optionsFor(call));
    EXPECT_FALSE(plugin.getIIP());
    EXPECT_FALSE(plugin.getBaseIIP());
    EXPECT_FALSE(plugin.isInstanceOf("user eval"));
    // With no packet there is no type to compare, so even the empty name fails, although an empty
    // type matches an empty name when a packet is present.
    EXPECT_FALSE(plugin.isInstanceOf(""));
    // The identifier is still the request's.
    EXPECT_EQ(plugin.getID(), IDType(7, 9));
}

TEST_F(Plugins, BarePacketPluginHasADefaultIdentifier) {
    auto const iip = evalPacket("user eval");
    class Bare : public TzkPlugin<EvalIIP> {
      public:
        using TzkPlugin::TzkPlugin;
        std::unique_ptr<nvutil::cmddistributor::IIPResult> execute(
            inWorkSpace_tag* const) override {
            // The test never runs the plugin, so an empty result pointer is enough to complete the
            // class.
            return {};
        }
    } const bare(iip);
    // The plugin shares the packet it was given, while the identifier is a default one because
    // nothing supplied it.
    EXPECT_EQ(bare.getIIP(), iip);
    EXPECT_EQ(bare.getID(), IDType());
    EXPECT_TRUE(bare.isInstanceOf("user eval"));
}

TEST_F(Plugins, FunctionCallPacketsLearnTheirContextFromTheOptionsOnly) {
    auto const call = boost::make_shared<FEvalIIP const>(u"sum", 1);
    // The braces matter: with parentheses this line would declare a function with a parameter
    // named call instead of building a plugin.
    FEvalTestPlugin const bare{boost::shared_ptr<IIP const>(call)};
    EXPECT_FALSE(call->getDeleterContext());
    // Building a plugin from options changes the packet itself: the same packet object, which had
    // no context a moment ago, now carries 42. Anyone who shares the packet sees that.
    FEvalTestPlugin const fromOptions(optionsFor(call, IDType(1, 1), WylID(42)));
    // Asserted first because the next line dereferences the optional.
    ASSERT_TRUE(call->getDeleterContext());
    EXPECT_EQ(*call->getDeleterContext(), WylID(42));
}

TEST_F(Plugins, BaseDefaults) {
    class Minimal : public TzkPlugin<PackagedTaskIIP> {
      public:
        using TzkPlugin::TzkPlugin;
        std::unique_ptr<nvutil::cmddistributor::IIPResult> execute(
            inWorkSpace_tag* const) override {
            return {};
        }
    } plugin(optionsFor(PackagedTaskIIP::make([] { return boost::any(); })));
    // The delegate test expects the same value, which is how it shows that a delegate answers with
    // the base default and not with its inner plugin's source.
    EXPECT_EQ(static_cast<int>(plugin.getEvalSource()), 5);
    EXPECT_FALSE(plugin.hasMoreCmds());
    EXPECT_EQ(plugin.getNextCommand(), u"");
    EXPECT_TRUE(plugin.isInstanceOf("packaged_task, no wyl"));

    // Without an error the result has status 0 and the identifier from the options; the plugin
    // supplies the identifier, not the caller.
    auto const completed = plugin.createResult(boost::none);
    EXPECT_EQ(completed->getID(), IDType(7, 9));
    EXPECT_FALSE(completed->getError());
    EXPECT_EQ(completed->getStatus(), 0);

    RuntimeException const error(inExecutionStatus(2), "failed", "id:failed", "", {}, {}, false,
                                 {});
    auto const failed = plugin.createResult(error);
    EXPECT_EQ(failed->getID(), IDType(7, 9));
    ASSERT_TRUE(failed->getError());
    EXPECT_EQ(failed->getError()->getMessage(), "failed");
    // The result's status is taken from the error's execution status, here 2, so the two cannot
    // disagree.
    EXPECT_EQ(failed->getStatus(), 2);
}

TEST_F(Plugins, BuiltinCreateFunctionRefusesOptionsWithoutPacket) {
    try {
        // The create function returns a raw pointer that the caller owns. The delete frees it
        // should the call return instead of throwing, so a failing test does not leak.
        delete detail::createBuiltinPlugin<RecordingPlugin>(optionsFor(nullptr), WylID(1));
        FAIL() << "no exception";
    } catch (std::logic_error const&) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise catch a logic_error first.
        FAIL() << "a plain std::exception was expected";
    } catch (std::exception const& e) {
        // typeid compares the dynamic type exactly, so any derived exception type fails here even
        // though the handler accepts it.
        EXPECT_EQ(typeid(e), typeid(std::exception));
    }
    std::unique_ptr<BaseTzkPlugin> made(
        detail::createBuiltinPlugin<RecordingPlugin>(optionsFor(evalPacket("t")), WylID(1)));
    EXPECT_EQ(made->getID(), IDType(7, 9));
}

TEST_F(Plugins, CreatePluginByNameFindsRegisteredTypesForNoContext) {
    auto const registration =
        PacketInfo::registerPlugin2("recording", &RecordingPlugin::create, false);
    // The options are made for context 3, but that number does not reach the create function, as
    // the last check shows.
    std::unique_ptr<BaseTzkPlugin> plugin = createPluginByName(
        optionsFor(evalPacket("recording"), IDType(4, 4), WylID(3)), "recording");
    ASSERT_NE(dynamic_cast<RecordingPlugin*>(plugin.get()), nullptr);
    EXPECT_EQ(plugin->getID(), IDType(4, 4));
    // The create function is told 0xFFFFFFFF as its context and not the 3 from the options.
    EXPECT_EQ(RecordingPlugin::counts().lastCreateContext.load(), 0xFFFFFFFFu);
}

TEST_F(Plugins, CreatePluginByNameErrors) {
    // Registers a create function that yields no plugin, to tell a name that is unknown from one
    // that is known but produces nothing.
    auto const nothing =
        PacketInfo::registerPlugin2("gives nothing", &RecordingPlugin::createNothing, false);
    struct Case {
        std::string name;
        std::string message;
    };
    // The first two names are not found and the third is found but gives no plugin; each case has
    // its own message. The name is quoted unchanged, trailing space included.
    Case const cases[] = {
        {"no such plugin", "unknown tzk plugin: no such plugin"},
        {"recording ", "unknown tzk plugin: recording "},
        {"gives nothing", "gives nothing is not a registered tzk plugin name."},
    };
    for (Case const& c : cases) {
        try {
            createPluginByName(optionsFor(evalPacket(c.name)), c.name);
            // Does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (std::logic_error const& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(Plugins, DelegateAnswersToItsNameAndForwardsTheRunOnly) {
    // The delegate's name is the registered type its inner plugin is made under; the inner
    // plugin's packet names another type.
    auto const registration =
        PacketInfo::registerPlugin2("outside", &RecordingPlugin::create, false);
    // The counts are static and outlive the plugins, so they can still be read once the delegate
    // is gone.
    RecordingPlugin::Counts& counts = RecordingPlugin::counts();
    {
        TestDelegate delegate(optionsFor(evalPacket("user eval"), IDType(8, 1)), "outside");
        EXPECT_TRUE(delegate.isInstanceOf("outside"));
        // The delegate also accepts the type of the packet, so it answers to two names: the one it
        // was made under and "user eval". Each is compared exactly.
        EXPECT_TRUE(delegate.isInstanceOf("user eval"));
        EXPECT_FALSE(delegate.isInstanceOf("outside "));
        EXPECT_FALSE(delegate.isInstanceOf("nonwyl internal eval"));

        EXPECT_EQ(delegate.getID(), IDType(8, 1));
        EXPECT_TRUE(delegate.getBaseIIP());
        // The run goes to the inner plugin, whose result carries the identifier given to the
        // delegate, so the options were handed on.
        EXPECT_EQ(delegate.execute(nullptr)->getID(), IDType(8, 1));
        EXPECT_EQ(counts.executed.load(), 1);
        delegate.processQFileError();
        EXPECT_EQ(counts.qFileErrors.load(), 1);

        // Not forwarded: the inner plugin has more commands and another source.
        EXPECT_FALSE(delegate.hasMoreCmds());
        EXPECT_EQ(delegate.getNextCommand(), u"");
        EXPECT_EQ(static_cast<int>(delegate.getEvalSource()), 5);
        // Still alive inside the block; the count must rise to 1 only when the delegate's scope
        // ends.
        EXPECT_EQ(counts.destroyed.load(), 0);
    }
    // The delegate owns its inner plugin.
    EXPECT_EQ(counts.made.load(), 1);
    EXPECT_EQ(counts.destroyed.load(), 1);
}

TEST_F(Plugins, DelegateFromBarePacketHasADefaultIdentifierAndNoContext) {
    auto const registration =
        PacketInfo::registerPlugin2("outside", &RecordingPlugin::create, false);
    // The packet's type differs from "outside", so the inner plugin can only have been found
    // through the delegate's name.
    TestDelegate const delegate(evalPacket("user eval"), "outside");
    EXPECT_EQ(delegate.getID(), IDType());
    EXPECT_EQ(RecordingPlugin::counts().lastCreateContext.load(), 0xFFFFFFFFu);
    EXPECT_TRUE(delegate.isInstanceOf("user eval"));
}

TEST_F(Plugins, DelegateOfAnUnknownTypeIsNotBuilt) {
    try {
        // The inner plugin is made in the delegate's constructor, so an unknown name throws there
        // and no delegate without an inner plugin comes to exist.
        TestDelegate const delegate(evalPacket("user eval"), "missing");
        FAIL() << "built";
    } catch (std::logic_error const& e) {
        // The text is the same one that createPluginByName() gives for an unknown name.
        EXPECT_EQ(std::string(e.what()), "unknown tzk plugin: missing");
    }
}
