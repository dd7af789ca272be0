#pragma once

#include <string>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/BaseEvent.hpp"
#include "nvutil/cmddistributor/RequestIdAdapter.hpp"
#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "nvutil/cmddistributor/Types.hpp"

namespace nvutil::io {

// Marker base: the event carries text meant to be shown to the user.
class TZKHOST_API PrintableEvent {};

// The error text printed for a failed request, with the request's error record.
class TZKHOST_API PrintableErrorEvent : public foundation::msg_svc::eventmgr::BaseEvent,
                                        public PrintableEvent,
                                        public nvutil::cmddistributor::RequestIdAdapter {
  public:
    PrintableErrorEvent(nvutil::cmddistributor::IDType id,
                        nvutil::cmddistributor::RuntimeException error, std::u16string text)
        : id_(id), error_(std::move(error)), text_(std::move(text)) {}
    ~PrintableErrorEvent() override;

    nvutil::cmddistributor::IDType getID() const { return id_; }
    nvutil::cmddistributor::RuntimeException const& getRuntimeException() const { return error_; }
    std::u16string const& getText() const { return text_; }
    std::string describe() const override;

  private:
    nvutil::cmddistributor::IDType id_;
    nvutil::cmddistributor::RuntimeException error_;
    std::u16string text_;
};

}  // namespace nvutil::io
