/*
 * Gives intermediate packets neutral defaults, so that a kind such as the marker overrides only
 * what it needs: identifiers that belong to no request, negative answers, and interrupt, nesting
 * and capability calls that do nothing.
 */
#include "tzk/PacketInfo.hpp"

namespace tzk {

PacketInfo::~PacketInfo() = default;

IDType IntermediatePacketInfo::getID() const {
    static IDType const none(0, 0);
    return none;
}

bool IntermediatePacketInfo::isMarker() const {
    return false;
}

WylID IntermediatePacketInfo::getWylID() const {
    static WylID const none(0xFFFFFFFFu);
    return none;
}

void IntermediatePacketInfo::interrupt() {}

void IntermediatePacketInfo::setNestedPacket(boost::shared_ptr<IntermediatePacketInfo>) {}

void IntermediatePacketInfo::unsetNestedPacket() {}

bool IntermediatePacketInfo::allowAutoCancel() const {
    return false;
}

void IntermediatePacketInfo::setCapabilityFlag(bool) {}

void IntermediatePacketInfo::setInterruptPending() {}

void IntermediatePacketInfo::clearInterruptPending() {}

}  // namespace tzk
