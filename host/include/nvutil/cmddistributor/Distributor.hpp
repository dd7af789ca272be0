#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/Types.hpp"

namespace foundation::msg_svc::exchange {
class Routing;
class Reply;
}  // namespace foundation::msg_svc::exchange

namespace nvutil::cmddistributor {

class IIPEnqueueMessage;

// The entry points that the input-queue library registers with the command distributor.
using DeliverFuncPtr = boost::shared_ptr<foundation::msg_svc::exchange::Reply const> (*)(
    foundation::msg_svc::exchange::Routing const&, IIPEnqueueMessage&&);
using CancelFuncPtr =
    boost::shared_ptr<foundation::msg_svc::exchange::Reply const> (*)(IDType const&, bool);
using RunNowFuncPtr = void (*)(IDType const&);
using IsRunNowThreadFuncPtr = bool (*)(WylID const&);

TZKHOST_API void setDeliverFuncPtr(DeliverFuncPtr f);
TZKHOST_API void setCancelFuncPtr(CancelFuncPtr f);
TZKHOST_API void setRunNowFuncPtr(RunNowFuncPtr f);
TZKHOST_API void setIsRunNowThreadFuncPtr(IsRunNowThreadFuncPtr f);

// What the distributor calls: the pointers as last registered (null before).
namespace detail {
TZKHOST_API DeliverFuncPtr getDeliverFuncPtr();
TZKHOST_API CancelFuncPtr getCancelFuncPtr();
TZKHOST_API RunNowFuncPtr getRunNowFuncPtr();
TZKHOST_API IsRunNowThreadFuncPtr getIsRunNowThreadFuncPtr();

// What the distributor does with a request: hands it to the registered deliver function and
// returns that function's reply. A delivery that throws is answered there and then, through the
// request's routing, with a result of status 2 whose error carries the exception's text; the
// call then returns an empty reply. std::logic_error when no deliver function is registered.
TZKHOST_API boost::shared_ptr<foundation::msg_svc::exchange::Reply const> distribute(
    foundation::msg_svc::exchange::Routing const& routing, IIPEnqueueMessage&& message);
}  // namespace detail

}  // namespace nvutil::cmddistributor
