#include "packets/MarkerPacketInfo.hpp"

#include <mutex>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "nvutil/cmddistributor/IIP.hpp"
#include "queue/DefaultTzk.hpp"

namespace tzk {

namespace {

// The request-less packet that markers carry: no plugin type, any client stream.
class MarkerIIP : public cmddistributor::IIP {
  public:
    std::string getPluginType() const override { return std::string(); }
    TzkStreamID getStreamID() const override { return TzkStreamID{0xFFFFFFFFu}; }
    std::u16string const& getIIPSource() const override {
        // Never destroyed: a marker may still be described while the process exits.
        static auto const* const source = new std::u16string(u"MarkerPacketInfo");
        return *source;
    }
};

// Released when the library is unloaded.
boost::shared_ptr<cmddistributor::IIP const> markerIIP;
std::once_flag markerIIPOnce;

}  // namespace

MarkerPacketInfo::MarkerPacketInfo(std::shared_ptr<DefaultTzk> owner) : owner_(std::move(owner)) {}

MarkerPacketInfo::~MarkerPacketInfo() = default;

bool MarkerPacketInfo::hasNextPacket() const {
    return false;
}

bool MarkerPacketInfo::isUserEval() const {
    return false;
}

boost::shared_ptr<cmddistributor::IIP const> const& MarkerPacketInfo::getIIP() const {
    std::call_once(markerIIPOnce, [] { markerIIP = boost::make_shared<MarkerIIP const>(); });
    return markerIIP;
}

void MarkerPacketInfo::execute(inWorkSpace_tag* const,
                               boost::shared_ptr<IntermediatePacketInfo> const&, WhenToDequeue) {
    executed_.exchange(true);
    // The dequeue that runs the marker put it on top of the execution stack; a shutdown or flush
    // on another thread may have emptied the stack since, and then there is nothing to pop.
    if (std::shared_ptr<DefaultTzk> owner = owner_.lock()) owner->flushActiveIfTop(this);
}

bool MarkerPacketInfo::isPluginInstanceOf(std::string const&) const {
    return false;
}

void MarkerPacketInfo::discard() {}

bool MarkerPacketInfo::isInterrupted() const {
    return false;
}

bool MarkerPacketInfo::isFollowUp() const {
    return false;
}

void MarkerPacketInfo::reportResult(boost::optional<cmddistributor::RuntimeException> const&,
                                    WhenToDequeue) {}

boost::shared_ptr<EventMgr> MarkerPacketInfo::getEventMgr() const {
    throw std::logic_error("Method not implemented.");
}

bool MarkerPacketInfo::isMarker() const {
    return true;
}

void MarkerPacketInfo::sendStarted() {}

void MarkerPacketInfo::sendSuspended() {}

void MarkerPacketInfo::sendResumed() {}

void MarkerPacketInfo::sendDiscarded() {}

void MarkerPacketInfo::sendRequeued() {}

void MarkerPacketInfo::sendReactivated() {}

void MarkerPacketInfo::enterNestedEvaluation() {}

void MarkerPacketInfo::exitNestedEvaluation() {}

bool MarkerPacketInfo::hasExecuted() const {
    return executed_.load();
}

}  // namespace tzk
