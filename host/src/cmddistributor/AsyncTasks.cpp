/*
 * Makes identifiers for asynchronous requests and turns a target into the distributor of its
 * context.
 */
#include <atomic>

#include "nvutil/bvn/Future.hpp"

namespace foundation::concurrent {
TaskReference::~TaskReference() = default;
}  // namespace foundation::concurrent

namespace bvn::detail {

// The first half is fixed and the second counts up from 1 atomically, so concurrent callers get
// different identifiers.
IDType createID() {
    // The high half marks identifiers made here, apart from the ones requesters choose.
    static std::atomic<uint64_t> next{1};
    return IDType(0x7A6B000000000000ull, next.fetch_add(1));
}

DistributorAndSinks getCmdDistributorAndSinks(Target const& target,
                                              nvutil::cmddistributor::RunOptions const&) {
    nvutil::contextmgr::WylID wylid = nvutil::contextmgr::UndefinedWylID;
    if (auto const* id = boost::get<nvutil::contextmgr::WylID>(&target)) {
        wylid = *id;
    } else if (auto const& vm = boost::get<std::shared_ptr<BVN>>(target)) {
        wylid = nvutil::vm::wylidOf(*vm);
    }
    // A null machine or an undefined id ends here with an empty result, so no distributor is made
    // for it.
    if (wylid == nvutil::contextmgr::UndefinedWylID) return {};
    return {nvutil::cmddistributor::CmdDistributor::instance(wylid), {}, {}};
}

}  // namespace bvn::detail
