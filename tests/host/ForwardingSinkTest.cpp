// Forwarding sinks: a request's output goes to its requester as output events; text of no
// request goes to the command window.
#include "nvutil/io/ForwardingSink.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/io/StreamOutputEvent.hpp"
#include "services/io/NVStream.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

using nvutil::cmddistributor::IDType;
using nvutil::io::StreamOutputEvent;

std::vector<std::u16string> texts(foundation::msg_svc::eventmgr::EventMgr const& em) {
    std::vector<std::u16string> out;
    for (auto const& p : em.getPublications())
        if (auto const* e = dynamic_cast<StreamOutputEvent const*>(p.event.get()))
            out.push_back(e->getText());
    return out;
}

TEST(ForwardingSink, TheBufferForwardsAtEachSyncTheProxyAtEachWrite) {
    tzkhost::testing::reset();
    auto const given = nvutil::eventmgr::createLocalEventMgr();
    auto const fromSource = nvutil::eventmgr::createLocalEventMgr();
    int asked = 0;
    auto const source = [&] {
        ++asked;
        return fromSource;
    };
    {
        nvutil::io::ForwardingSinkBuffer buffer(IDType(1, 2), nvutil::io::OUTPUT_STREAM, given,
                                                source, true, false);
        buffer.sputn(u"ab", 2);
        buffer.sputc(u'c');
        EXPECT_TRUE(texts(*given).empty());
        buffer.pubsync();
        buffer.pubsync();  // nothing collected: nothing sent
        buffer.sputn(u"d", 1);
    }
    EXPECT_EQ(texts(*given), (std::vector<std::u16string>{u"abc", u"d"}));
    EXPECT_EQ(asked, 0);

    // A proxy's buffer is made when first asked for and then stays the same; flushing a proxy
    // that nothing was written to sends nothing.
    nvutil::io::ForwardingSinkProxy unused(IDType(5, 6), nvutil::io::OUTPUT_STREAM, {}, given,
                                           source);
    unused.flush();
    EXPECT_EQ(unused.getUnicodeOutStreamBuffer(), unused.getUnicodeOutStreamBuffer());
    unused.flush();
    EXPECT_EQ(texts(*given).size(), 2u);

    // Without an event manager of its own the proxy asks the source at each write.
    nvutil::io::ForwardingSinkProxy proxy(IDType(3, 4), nvutil::io::ERROR_STREAM,
                                          nvutil::io::SinkTraits(true, true), nullptr, source);
    proxy.getUnicodeOutStreamBuffer()->sputn(u"e", 1);
    proxy.getUnicodeOutStreamBuffer()->sputn(u"f", 1);
    EXPECT_EQ(texts(*fromSource), (std::vector<std::u16string>{u"e", u"f"}));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(proxy.getTraits().usesHyperlinks());

    // The null identifier belongs to no request: the command window shows the text.
    nvutil::io::ForwardingSinkProxy window(IDType(0, 0), nvutil::io::OUTPUT_STREAM, {}, given,
                                           source);
    window.getUnicodeOutStreamBuffer()->sputn(u"g", 1);
    EXPECT_EQ(services::io::NVStream::NVOut().written(), u"g");
    EXPECT_EQ(texts(*given).size(), 2u);
}

}  // namespace
