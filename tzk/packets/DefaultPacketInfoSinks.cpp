// The packet's stack of output routings: which sinks the host's streams write to while the
// packet runs, is suspended, nests an evaluation and finishes.
#include <boost/make_shared.hpp>

#include "packets/IIPSinkManagement.hpp"
#include "tzk/DefaultPacketInfo.hpp"

namespace tzk {

void DefaultPacketInfo::pushSinks(bool withIIP) const {
    auto management = std::make_shared<IIPSinkManagement>(
        withIIP ? iip_ : boost::shared_ptr<cmddistributor::IIP const>(), id_, eventMgr_,
        flushSparingly_);
    std::lock_guard lock(sinksMutex_);
    sinkStack_.push_back(std::move(management));
}

void DefaultPacketInfo::flushTopSinks() const {
    std::shared_ptr<IIPSinkManagement> top;
    {
        std::lock_guard lock(sinksMutex_);
        if (!sinkStack_.empty()) top = sinkStack_.back();
    }
    if (top) top->flush();
}

void DefaultPacketInfo::popSinks() const {
    std::shared_ptr<IIPSinkManagement> top;
    {
        std::lock_guard lock(sinksMutex_);
        if (sinkStack_.empty()) return;
        top = std::move(sinkStack_.back());
        sinkStack_.pop_back();
    }
    top->flush();
}

void DefaultPacketInfo::popAllSinks() const noexcept {
    std::vector<std::shared_ptr<IIPSinkManagement>> left;
    {
        std::lock_guard lock(sinksMutex_);
        left.swap(sinkStack_);
    }
    while (!left.empty()) {
        try {
            left.back()->flush();
        } catch (...) {
        }
        left.pop_back();
    }
}

}  // namespace tzk
