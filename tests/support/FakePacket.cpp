/*
 * Turns calls on the packet double into journal entries that a test can search afterwards. Each
 * entry goes through record, which puts the label in front so that entries of several packets can
 * be told apart. Discarding, interrupting and nesting also change state that the accessors return.
 */
#include "FakePacket.hpp"

#include <stdexcept>

#include "tzkhost/testing/HostState.hpp"

namespace tzktest {

FakePacket::FakePacket(Options options) : o_(std::move(options)) {}

void FakePacket::record(std::string const& operation, std::string const& detail) const {
    std::string entry = "packet " + o_.label + " " + operation;
    if (!detail.empty()) entry += " " + detail;
    tzkhost::testing::Journal::append(std::move(entry));
}

void FakePacket::execute(inWorkSpace_tag* const ws,
                         boost::shared_ptr<tzk::IntermediatePacketInfo> const& previous,
                         tzk::WhenToDequeue mode) {
    auto const* prev = dynamic_cast<FakePacket const*>(previous.get());
    // Packet p7 run in mode 2 after no packet, or after one that is not a FakePacket, gives
    // "packet p7 execute mode=2 previous=none".
    record("execute", "mode=" + std::to_string(mode) +
                          " previous=" + (prev ? prev->label() : std::string("none")));
    // The action runs after the entry is written, so whatever it journals follows its own packet's
    // execute entry.
    if (o_.onExecute) o_.onExecute(*this, ws, mode);
}

void FakePacket::discard() {
    discarded_ = true;
    record("discard");
}

void FakePacket::reportResult(
    boost::optional<nvutil::cmddistributor::RuntimeException> const& error,
    tzk::WhenToDequeue mode) {
    // A missing error is written as status=0.
    record("reportResult", "status=" + std::to_string(error ? error->getExecutionStatus() : 0) +
                               " mode=" + std::to_string(mode));
    if (!o_.reportResultThrows.empty()) throw std::runtime_error(o_.reportResultThrows);
}

void FakePacket::interrupt() {
    interrupted_ = true;
    record("interrupt");
}

void FakePacket::setNestedPacket(boost::shared_ptr<tzk::IntermediatePacketInfo> nested) {
    record("setNestedPacket");
    nested_ = std::move(nested);
}

void FakePacket::unsetNestedPacket() {
    record("unsetNestedPacket");
    nested_.reset();
}

}  // namespace tzktest
