// Coalescing of queued packets: a newer packet of a coalescer's stream may supersede older
// queued ones, or be made unnecessary by one of them.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include <boost/thread/lock_types.hpp>

#include "common/Log.hpp"
#include "cppmicroservices/BundleContext.hpp"
#include "foundation/cppmicroservices/Framework.hpp"
#include "foundation/text/Utf.hpp"
#include "nvutil/cmddistributor/IIP.hpp"
#include "queue/CoalescerFilter.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"

namespace tzk {

namespace {

using cmddistributor::IIPCoalescer;

// Once per process, whichever manager coalesces first, and never two at a time. A failed
// installation leaves the flag unset, so the next coalescing tries again. A mutex and a flag
// rather than std::call_once, whose exceptional path hangs under the thread checker.
std::mutex installMutex;
bool coalescersInstalled = false;

}  // namespace

void DefaultTzk::installCoalescers() {
    // A path relative to the working directory, handed to the host as it stands.
    std::filesystem::path const directory =
        std::filesystem::path("bin") / "win64" / "tzk_iipcoalescers";
    foundation::cppmicroservices::installAndStart(directory);
}

std::shared_ptr<IIPCoalescer> DefaultTzk::getService(cppmicroservices::LDAPFilter const& filter) {
    auto const framework = foundation::cppmicroservices::getFramework();
    if (!framework) return {};
    cppmicroservices::BundleContext const context = framework->GetBundleContext();
    auto const refs = context.GetServiceReferences<IIPCoalescer>(filter.ToString());
    if (refs.empty()) return {};
    return context.GetService(refs.front());
}

bool DefaultTzk::coalesce(std::u16string const& coalescerName,
                          std::shared_ptr<cmddistributor::CoalesceableData> data,
                          std::vector<TzkQueueEntry>& superseded) {
    DiagnosticLogger& logger = defaultTzkLogger();
    TZK_LOG_SCOPE(logger);

    {
        std::lock_guard installLock(installMutex);
        if (!coalescersInstalled) {
            installCoalescers();
            coalescersInstalled = true;
        }
    }

    detail::acquireQueueLock(mutex_);
    boost::unique_lock<boost::recursive_mutex> lock(mutex_, boost::adopt_lock);
    std::string const name = foundation::text::utf16ToUtf8(coalescerName);

    // The packets the new one supersedes are only noted during the walk and leave the queue
    // together at its end, so a coalescer or lookup that throws leaves the queue as it was.
    std::vector<IntermediatePacketInfo const*> older;
    auto const removeSuperseded = [&] {
        if (older.empty()) return;
        superseded = extractQueuedLocked([&older](TzkQueueEntry const& e) {
            return std::find(older.begin(), older.end(), packetOf(e).get()) != older.end();
        });
    };
    auto const endEarly = [&] {
        logRecord(logger, logLevel::progress, "Ending coalescing early");
        removeSuperseded();
        return false;
    };

    std::shared_ptr<IIPCoalescer> coalescer;
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        auto& entry = *it;
        if (coalescerNameOf(entry) != coalescerName) continue;
        if (!coalescer) {
            if (auto const filter = coalescerFilter(coalescerName)) coalescer = getService(*filter);
            if (!coalescer) {
                // A requester's name that no coalescer serves (a typo, a plug-in not installed):
                // logged, and the packet is queued as it would be without coalescing. The
                // requester's input never stops the host.
                logRecord(logger, logLevel::rejected, "Could not find ", name);
                return endEarly();
            }
        }
        auto const& packet = packetOf(entry);
        switch (coalescer->decide(data, dataOf(entry))) {
            case IIPCoalescer::NotRelated:
                logRecord(logger, logLevel::progress, "Skipping coalescing item from ", name,
                          " queue");
                break;
            case IIPCoalescer::SupersedesOlder:
                if (packet) {
                    logRecord(logger, logLevel::progress, "Coalescing older item from ", name,
                              " queue: ", packet->getIIP());
                    older.push_back(packet.get());
                }
                break;
            case IIPCoalescer::NewIsUnnecessary:
                logRecord(logger, logLevel::progress, "Coalescing newer item from ", name,
                          " queue and ending coalescing early");
                removeSuperseded();
                return true;
            case IIPCoalescer::Stop:
                return endEarly();
            default:
                break;
        }
    }
    removeSuperseded();
    return false;
}

}  // namespace tzk
