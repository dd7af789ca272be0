// Coalescing of queued packets.
#include "DefaultTzk.hpp"

namespace tzk {

// No coalescer is consulted yet: every coalescable packet is queued as if its coalescer had
// dropped nothing, neither older entries nor the new packet.
bool DefaultTzk::coalesce(std::u16string const&,
                          std::shared_ptr<cmddistributor::CoalesceableData>) {
    return false;
}

}  // namespace tzk
