#include "TraceView.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "nvutil/tracelogger/IIPTraceLogger.hpp"

namespace tzkhost::sample {

namespace {

namespace iip = nvutil::tracelogger::IIP;

std::optional<std::string_view> statusName(uint64_t status) {
    static constexpr std::array<std::pair<uint64_t, std::string_view>, 9> names = {{
        {iip::Queued, "queued"},
        {iip::Started, "started"},
        {iip::Suspended, "suspended"},
        {iip::Resumed, "resumed"},
        {iip::Requeued, "requeued"},
        {iip::Reactivated, "reactivated"},
        {iip::Finished, "finished"},
        {iip::Discarded, "discarded"},
        {iip::ResultSent, "result sent"},
    }};
    for (auto const& [number, name] : names) {
        if (number == status) return name;
    }
    return std::nullopt;
}

// The dequeue modes by number, as the trace writes them.
constexpr std::array<std::string_view, 8> modeNames = {
    "unknown", "ppe", "pause", "prompt", "non-debug prompt", "debug prompt", "idle", "bootstrap"};

// An integer may be held as signed or unsigned, so both alternatives are tried; a negative number,
// a string or any other kind gives no value.
std::optional<uint64_t> unsignedOf(foundation::json::Value const& v) {
    if (auto const* u = std::get_if<uint64_t>(&v.storage())) return *u;
    if (auto const* i = std::get_if<int64_t>(&v.storage()); i && *i >= 0)
        return static_cast<uint64_t>(*i);
    return std::nullopt;
}

}  // namespace

std::string traceLine(nvutil::tracelogger::TraceEvent const& e) {
    std::string line = e.logger + " " + e.event + " " + foundation::json::toJson(e.members);
    auto const status = e.members.find("status");
    if (status != e.members.end()) {
        if (auto const number = unsignedOf(status->second)) {
            auto const name = statusName(*number);
            // A number outside the table still gets its suffix, ending in "= unknown".
            line += " (status " + std::to_string(*number) + " = " +
                    std::string(name ? *name : "unknown") + ")";
        }
    }
    auto const mode = e.members.find("mode");
    if (mode != e.members.end()) {
        // The member may hold a name or a number: "pause" and 2 both append " (mode 2 = pause)". A
        // value that matches neither, such as 8, appends nothing.
        for (size_t n = 0; n < modeNames.size(); ++n) {
            bool const byName = mode->second.isString() && mode->second.asString() == modeNames[n];
            // An empty optional equals no number, so a mode that is not an integer cannot pass for
            // mode 0.
            bool const byNumber = unsignedOf(mode->second) == n;
            if (byName || byNumber) {
                line += " (mode " + std::to_string(n) + " = " + std::string(modeNames[n]) + ")";
                break;
            }
        }
    }
    return line;
}

void printTrace(std::vector<nvutil::tracelogger::TraceEvent> const& events, size_t dropped) {
    std::printf("\n-- trace log --\n");
    if (dropped != 0)
        std::printf("(%zu earlier events dropped; the last %zu follow)\n", dropped, events.size());
    for (auto const& e : events) std::printf("%s\n", traceLine(e).c_str());
}

}  // namespace tzkhost::sample
