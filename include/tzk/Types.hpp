#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "interpreter/ExecutionStatus.hpp"
#include "nvutil/cmddistributor/Types.hpp"
#include "nvutil/contextmgr/WylID.hpp"

struct inWorkSpace_tag;

namespace foundation::msg_svc::eventmgr {
class EventMgr;
}  // namespace foundation::msg_svc::eventmgr

namespace nvutil::cmddistributor {
class IIP;
class CoalesceableData;
}  // namespace nvutil::cmddistributor

namespace tzk {

namespace cmddistributor = nvutil::cmddistributor;

using nvutil::cmddistributor::IDType;
using nvutil::cmddistributor::TzkStreamID;
using nvutil::contextmgr::BvnID;
using nvutil::contextmgr::WylID;
using WhenToDequeue = nvutil::cmddistributor::WhenToDequeue::WhenToDequeue;
using EventMgr = foundation::msg_svc::eventmgr::EventMgr;

// What a queue manager may run.
enum PermissionToRun : uint32_t {
    BOOTSTRAP_ONLY = 0,
    PREWARM_AND_BOOTSTRAP_ONLY = 1,
    ALL = 2,
};

class IntermediatePacketInfo;
class InternalEvalPlugin;

// One queued or executing packet: mode, packet, dynamic name, coalescer name, coalesceable data.
using TzkQueueEntry =
    std::tuple<WhenToDequeue, boost::shared_ptr<IntermediatePacketInfo>, std::u16string,
               std::u16string, std::shared_ptr<cmddistributor::CoalesceableData>>;

// An evaluation function as the host hands it over: command text and workspace.
using InterpreterEvalFunction =
    boost::function2<inExecutionStatus, std::u16string const&, inWorkSpace_tag* const>;

// An element of the evaluation-function stack: called with the internal-evaluation plugin
// that evaluates, the command text and the workspace.
using EvalFunction = boost::function3<inExecutionStatus, InternalEvalPlugin&, std::u16string const&,
                                      inWorkSpace_tag* const>;

}  // namespace tzk
