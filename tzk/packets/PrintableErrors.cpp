/*
 * Runs a print callback under capture and splits what it wrote by stream: error text is published
 * as events for the request, output text goes to the host's output sink. Chunks pass through one
 * routing function, both from the capture's callback and for what remains afterwards, and one
 * state per publication remembers whether an error was already sent. The predicates alongside
 * answer from the session, the active context and a feature switch.
 */
#include "packets/PrintableErrors.hpp"

#include <algorithm>
#include <streambuf>

#include "common/EventPublication.hpp"
#include "foundation/usm/Detail.hpp"
#include "nvutil/cmddistributor/RequestIdAdapter.hpp"
#include "nvutil/io/PrintableErrorEvent.hpp"
#include "services/Features.hpp"
#include "services/io/Capture.hpp"
#include "services/io/NVSink.hpp"
#include "services/io/NVStream.hpp"
#include "services/session/ProcessSession.hpp"
#include "tzk/PrintableErrors.hpp"

namespace tzk {

namespace {

constexpr int32_t runModeWithoutErrorPrinting = 6;

// Registered once, when the library is loaded, switched off.
struct RegisterFeature {
    RegisterFeature() { svRegisterFeature(detail::doNotPrintErrorsFeature, 0, nullptr, nullptr); }
} const registerFeature;

// What one publishPrintableErrorEvent call routes to.
struct RoutingState {
    bool firstErrorSeen = false;
    boost::shared_ptr<EventMgr> eventMgr;
    IDType id;
    cmddistributor::RuntimeException error;
    boost::shared_ptr<std::basic_streambuf<char16_t>> output;
};

// Takes the chunks of type out of chunks (the others keep their order, in front) and sends
// their text: error text as one event, output to the output sink.
void route(RoutingState& state, services::io::CapturedChunks& chunks,
           nvutil::io::StreamTypeEnum type) {
    // With chunks output "a", error "b", output "c" and the output type, "b" stays in front and
    // text becomes "ac".
    auto const firstOfType = std::stable_partition(
        chunks.begin(), chunks.end(),
        [type](services::io::CapturedChunk const& chunk) { return chunk.first != type; });
    std::u16string text;
    for (auto it = firstOfType; it != chunks.end(); ++it) text += it->second;
    // Erased before anything is sent, so an exception from the event or the sink leaves no text
    // behind to be routed twice.
    chunks.erase(firstOfType, chunks.end());

    if (type != nvutil::io::OUTPUT_STREAM) {
        // The first error batch is published even when its text is empty, so subscribers still
        // learn of the error; later ones need text. Batches "", "", "x" give two events, the first
        // and the third.
        bool const seenBefore = std::exchange(state.firstErrorSeen, true);
        if (!seenBefore || !text.empty()) {
            detail::publishPrintableError(state.eventMgr, state.id, state.error, text);
        }
        return;
    }
    // Without a sink on the output stream the output goes nowhere.
    if (text.empty() || !state.output) return;
    state.output->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    state.output->pubsync();
}

}  // namespace

namespace detail {

bool isErrorPrintingSuppressed() {
    bool runModeSuppresses = false;
    if (auto const session = bvn::ProcessSession::session()) {
        runModeSuppresses = session->getOptions().runMode == runModeWithoutErrorPrinting;
    }
    // Leaves before the feature query, which therefore runs only with an active context and a run
    // mode other than 6.
    if (!foundation::usm::Detail<foundation::usm::scope::Bvn>::isRequiredContextActive()) {
        return true;
    }
    if (runModeSuppresses) return true;
    return svIsFeatureEnabled(doNotPrintErrorsFeature);
}

bool isProcessSessionOptionUnset() {
    auto const session = bvn::ProcessSession::session();
    return !session || session->getOptions().shutdownOption == 0;
}

void publishPrintableError(boost::shared_ptr<EventMgr> const& eventMgr, IDType const& id,
                           cmddistributor::RuntimeException const& error,
                           std::u16string const& text) {
    if (!eventMgr) return;
    publishIfSubscribed<nvutil::io::PrintableErrorEvent>(*eventMgr, 0, id, error, text);
}

}  // namespace detail

void publishPrintableErrorEvent(boost::shared_ptr<EventMgr> const& eventMgr, IDType const& id,
                                cmddistributor::RuntimeException const& error,
                                std::function<void()> const& print) {
    RoutingState state{false, eventMgr, id, error, {}};
    auto const sinks = services::io::NVStream::NVOut().getStack();
    // Chosen before print runs, so sinks that print pushes do not change where output goes. An
    // empty stack or a null last sink leaves output empty, and route then drops the text.
    if (!sinks.empty() && sinks.back()) state.output = sinks.back()->getUnicodeOutStreamBuffer();

    services::io::CaptureRoute const routeChunks = [&state](services::io::CapturedChunks& chunks,
                                                            nvutil::io::StreamTypeEnum type) {
        route(state, chunks, type);
    };
    // Each pass of the loop below removes at least the front chunk, so it ends. Leftovers error
    // "b", output "a", error "c" go out as "bc", then "a": order holds within a stream, not
    // between streams.
    services::io::CapturedChunks chunks = services::io::captureTextOf(print, routeChunks);
    while (!chunks.empty()) route(state, chunks, chunks.front().first);
}

void publishPrintableErrorEvent(boost::shared_ptr<EventMgr> const& eventMgr,
                                cmddistributor::RuntimeException const& error,
                                std::function<void()> const& print) {
    publishPrintableErrorEvent(eventMgr, cmddistributor::RequestIdAdapter().getRequestId(), error,
                               print);
}

}  // namespace tzk
