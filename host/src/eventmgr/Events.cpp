// The events of the queue side beyond the packet state events.
#include "Tolvarind/ExecutionEvents.hpp"
#include "eventmgr/EventText.hpp"
#include "foundation/text/Utf.hpp"
#include "nvutil/cmddistributor/DebugLoopEvent.hpp"
#include "nvutil/io/PrintableErrorEvent.hpp"
#include "nvutil/io/StreamOutputEvent.hpp"
#include "nvutil/io/UncaughtInterruptEvent.hpp"
#include "nvutil/utils/InputRequestEvent.hpp"
#include "nvutil/utils/TzkPermissionsToRunChangedEvent.hpp"

namespace nvutil::cmddistributor {

DebugLoopEvent::~DebugLoopEvent() = default;

// Gives both values as numbers, in the same key=value form as the other descriptions.
std::string DebugLoopEvent::describe() const {
    return "state=" + std::to_string(state_) + " requester=" + std::to_string(requester_);
}

}  // namespace nvutil::cmddistributor

namespace Tolvarind::ExecutionEvents {
ExitDebuggerEvent::~ExitDebuggerEvent() = default;
}

namespace nvutil::io {

UncaughtInterruptEvent::~UncaughtInterruptEvent() = default;

PrintableErrorEvent::~PrintableErrorEvent() = default;

// Names the request and the error's status only; the message of the error is left out.
std::string PrintableErrorEvent::describe() const {
    return "id=" + eventmgr::formatID(id_) +
           " status=" + std::to_string(error_.getExecutionStatus());
}

StreamOutputEvent::~StreamOutputEvent() = default;

// An event with id 3:7, stream 1, packet output and the text hi reads "id=3:7 stream=1 packet
// text=hi". The word packet is absent otherwise. The text comes last, so spaces or equals signs in
// it cannot be taken for another field.
std::string StreamOutputEvent::describe() const {
    return "id=" + eventmgr::formatID(id_) + " stream=" + std::to_string(stream_) +
           (packetOutput_ ? " packet" : "") + " text=" + foundation::text::utf16ToUtf8(text_);
}

}  // namespace nvutil::io

namespace nvutil::utils {

InputRequestEvent::~InputRequestEvent() = default;

// Only the requester is shown, as a number.
std::string InputRequestEvent::describe() const {
    return "requester=" + std::to_string(requester_);
}

TzkInputRequestEvent::~TzkInputRequestEvent() = default;

TzkPermissionsToRunChangedEvent::~TzkPermissionsToRunChangedEvent() = default;

// Writes the flag as 1 or 0, so a change of the permissions reads as "all=1" when everything may
// run and "all=0" when not.
std::string TzkPermissionsToRunChangedEvent::describe() const {
    return runsAll_ ? "all=1" : "all=0";
}

}  // namespace nvutil::utils
