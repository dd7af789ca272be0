// The packet's stack of output routings: which sinks the host's streams write to while the
// packet runs, is suspended, nests an evaluation and finishes. The run record keeps the newest
// routing, and each routing the one below it. Only the thread that pushed the routings (the
// interpreter's) takes them off while the packet runs: ending a routing takes the big lock,
// which the run holds.
#include <thread>

#include "packets/IIPSinkManagement.hpp"
#include "tzk/DefaultPacketInfo.hpp"

namespace tzk {

void DefaultPacketInfo::pushSinks(bool withIIP) const {
    static boost::shared_ptr<cmddistributor::IIP const> const withoutIIP;
    SinkRouting management =
        IIPSinkManagement::make(withIIP ? iip_ : withoutIIP, id_, eventMgr_, flushSparingly_);
    Run& record = run();
    std::lock_guard lock(sinksMutex_);
    management->setBelow(std::move(record.topSinks));
    record.topSinks = std::move(management);
    record.sinksThread = std::this_thread::get_id();
}

void DefaultPacketInfo::flushTopSinks() const {
    Run* const record = madeRun();
    if (!record) return;
    // A hold of its own: the routing's block stays while it flushes, even when another thread
    // pops the routing and ends it meanwhile.
    boost::shared_ptr<IIPSinkManagement> top;
    {
        std::lock_guard lock(sinksMutex_);
        if (record->topSinks) top = record->topSinks->hold();
    }
    if (top) top->flush();
}

void DefaultPacketInfo::popSinks() const {
    Run* const record = madeRun();
    if (!record) return;
    SinkRouting top;
    {
        std::lock_guard lock(sinksMutex_);
        if (!record->topSinks) return;
        top = std::move(record->topSinks);
        record->topSinks = top->takeBelow();
    }
    top->flush();
}

void DefaultPacketInfo::popAllSinks() const noexcept {
    Run* const record = madeRun();
    if (!record) return;
    SinkRouting left;
    {
        std::lock_guard lock(sinksMutex_);
        left.swap(record->topSinks);
    }
    endRoutings(std::move(left));
}

void DefaultPacketInfo::popOwnSinks() const noexcept {
    Run* const record = madeRun();
    if (!record) return;
    SinkRouting left;
    {
        std::lock_guard lock(sinksMutex_);
        if (record->sinksThread != std::this_thread::get_id()) return;
        left.swap(record->topSinks);
    }
    endRoutings(std::move(left));
}

void DefaultPacketInfo::endRoutings(SinkRouting left) noexcept {
    // Off the packet now: the routings below are reached through these references only.
    while (left) {
        try {
            left->flush();
        } catch (...) {
        }
        left = left->takeBelow();
    }
}

}  // namespace tzk
