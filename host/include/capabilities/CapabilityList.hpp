/*
 * Packs capability numbers into one 32-bit word, so union, intersection and complement are single
 * integer operations; the constructors and the membership test share one number-to-bit mapping and
 * so agree on out-of-range numbers.
 */
#pragma once

#include <cstdint>
#include <initializer_list>

namespace capabilities {

// One capability a requester may grant a packet (0 to 31).
using Capability = int32_t;

// The capabilities a requester grants a packet: a set of up to 32 capabilities held in 32 bits.
class CapabilityList {
  public:
    constexpr CapabilityList() = default;
    constexpr explicit CapabilityList(Capability c) : bits_(bitOf(c)) {}
    constexpr CapabilityList(std::initializer_list<Capability> list) {
        // Duplicates collapse and out-of-range numbers add nothing: {1, 3, 3, 40} gives 0b1010.
        for (Capability c : list) bits_ |= bitOf(c);
    }
    static constexpr CapabilityList fromBits(uint32_t bits) {
        CapabilityList l;
        l.bits_ = bits;
        return l;
    }

    constexpr uint32_t bits() const { return bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool contains(Capability c) const { return (bits_ & bitOf(c)) != 0; }

    friend constexpr CapabilityList operator&(CapabilityList a, CapabilityList b) {
        return fromBits(a.bits_ & b.bits_);
    }
    friend constexpr CapabilityList operator|(CapabilityList a, CapabilityList b) {
        return fromBits(a.bits_ | b.bits_);
    }
    // Flips all 32 bits, so the complement of an empty list holds 0 to 31, and a & ~b removes b's
    // capabilities from a.
    friend constexpr CapabilityList operator~(CapabilityList a) { return fromBits(~a.bits_); }
    friend constexpr bool operator==(CapabilityList a, CapabilityList b) {
        return a.bits_ == b.bits_;
    }
    friend constexpr bool operator!=(CapabilityList a, CapabilityList b) { return !(a == b); }

  private:
    static constexpr uint32_t bitOf(Capability c) {
        // The range test guards the shift, which is undefined for a negative count or one of 32 or
        // more; the 0 makes contains() false even on a full set.
        return c >= 0 && c < 32 ? (uint32_t{1} << c) : 0u;
    }
    uint32_t bits_ = 0;
};

}  // namespace capabilities
