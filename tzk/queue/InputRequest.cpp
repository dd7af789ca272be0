// The input-request event that the prompt announces before it waits for input.
#include <boost/thread/lock_guard.hpp>

#include "common/EventPublication.hpp"
#include "common/Log.hpp"
#include "nvutil/cmddistributor/CmdDistributor.hpp"
#include "nvutil/contextmgr/ContextRegistry.hpp"
#include "nvutil/eventmgr/ActiveEventMgr.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/prompt/PromptContext.hpp"
#include "nvutil/utils/InputRequestEvent.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"

namespace tzk {

namespace {

// Who asks for input: the prompt's requester while a prompt context is active, else 0.
nvutil::prompt::InputRequester currentInputRequester() {
    if (services::prompt::detail::isContextActive()) return services::prompt::getInputRequester();
    return nvutil::prompt::InputRequester{0};
}

// Every input request of the process is also announced here; made on the first one.
EventMgr& processInputRequestEventMgr() {
    static boost::shared_ptr<EventMgr> const em =
        nvutil::eventmgr::createLocalEventMgr(boost::none);
    return *em;
}

// Context identifiers compare as the host's signed 32-bit values: the default context and those
// above it announce input through their command distributor.
bool isBelowBlessedContext(WylID id) {
    return static_cast<int32_t>(id.value) <
           static_cast<int32_t>(nvutil::contextmgr::BlessedWylID.value);
}

}  // namespace

void DefaultTzk::publishTzkInputRequestEvent(IDType id) const {
    TZK_LOG_SCOPE(defaultTzkLogger());
    auto const active = nvutil::eventmgr::getActiveEventMgr();
    nvutil::prompt::InputRequester const requester = currentInputRequester();
    if (!active || !*active || !isBelowBlessedContext(wylid_)) {
        int32_t depth = 0;
        {
            Lock lock(mutex_);
            depth = static_cast<int32_t>(executionStack_.size());
        }
        nvutil::cmddistributor::CmdDistributor::instance(wylid_)->requestInput(wylid_, requester,
                                                                               id, depth);
    } else {
        publishEvent<nvutil::utils::TzkInputRequestEvent>(**active, false, requester);
    }
    publishEvent<nvutil::utils::TzkInputRequestEvent>(processInputRequestEventMgr(), false,
                                                      currentInputRequester());
}

void DefaultTzk::publishTzkInputRequestEvent() const {
    IDType id;
    {
        Lock lock(mutex_);
        id = IDType();
    }
    publishTzkInputRequestEvent(id);
}

void publishTzkInputRequestEvent() {
    getDefaultTzk(nvutil::contextmgr::ContextRegistry::getWylID())->publishTzkInputRequestEvent();
}

}  // namespace tzk
