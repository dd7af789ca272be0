// Operations of the internal-evaluation plugin that are not built yet: each throws until its
// own source file defines it. Delete this file when they are all built.
#include <stdexcept>

#include "InternalEvalCall.hpp"

namespace tzk::detail {

inExecutionStatus evalWithLocalReturn(InternalEvalPlugin&, std::u16string const&,
                                      inWorkSpace_tag* const) {
    throw std::logic_error("inEvalCmdWithLocalReturn is not available yet");
}

}  // namespace tzk::detail
