/*
 * Keeps one command distributor per context id, made on first request and shared from then on;
 * input requests are only recorded.
 */
#include "nvutil/cmddistributor/CmdDistributor.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

#include "tzkhost/testing/HostState.hpp"

namespace nvutil::cmddistributor {

namespace {

class StandInDistributor final : public CmdDistributor {
  public:
    explicit StandInDistributor(WylID wylid) : CmdDistributor(wylid) {}
};

struct Distributors {
    std::mutex mutex;
    std::unordered_map<WylID, std::shared_ptr<CmdDistributor>> byContext;
};

Distributors& distributors() {
    static Distributors* d = new Distributors;
    return *d;
}

// A reset drops the map's references alone: a distributor somebody still holds lives on, but the
// next instance() call for its id makes a new one.
tzkhost::testing::ResetRegistration const resetDistributors([] {
    std::lock_guard lock(distributors().mutex);
    distributors().byContext.clear();
});

}  // namespace

CmdDistributor::~CmdDistributor() = default;

// Lookup and creation share one lock, so two threads asking for the same new id get the same
// object.
std::shared_ptr<CmdDistributor> CmdDistributor::instance(WylID wylid) {
    std::lock_guard lock(distributors().mutex);
    auto& slot = distributors().byContext[wylid];
    if (!slot) slot = std::make_shared<StandInDistributor>(wylid);
    return slot;
}

// Nothing is queued or sent here; the caller is told true for every request.
bool CmdDistributor::requestInput(WylID wylid, nvutil::prompt::InputRequester requester,
                                  IDType const& id, int32_t stackDepth) {
    tzkhost::testing::Journal::append([&] {
        return "cmddistributor requestInput wylid=" + std::to_string(wylid.value) +
               " requester=" + std::to_string(static_cast<int32_t>(requester)) +
               " id=" + std::to_string(id.first) + ":" + std::to_string(id.second) +
               " depth=" + std::to_string(stackDepth);
    });
    return true;
}

}  // namespace nvutil::cmddistributor
