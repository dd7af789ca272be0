#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"

namespace foundation::msg_svc::exchange {

// Where a request came from: the exchange that a reply goes back through.
class TZKHOST_API Address {
  public:
    Address() = default;
    explicit Address(std::string exchangeName) : exchangeName_(std::move(exchangeName)) {}
    std::string const& getExchangeName() const { return exchangeName_; }

  private:
    std::string exchangeName_;
};

// The routing of one request: its requester's address and a request number that replies refer
// to. Copies route to the same requester.
class TZKHOST_API Routing {
  public:
    Routing() = default;
    Routing(Address address, uint64_t requestNumber)
        : address_(std::move(address)), requestNumber_(requestNumber) {}

    Address const& getAddress() const { return address_; }
    uint64_t getRequestNumber() const { return requestNumber_; }

  private:
    Address address_;
    uint64_t requestNumber_ = 0;
};

// What a requester receives. A payload is any host record (a result, a cancel reply, an event).
class TZKHOST_API Reply {
  public:
    virtual ~Reply();

    // The marker reply: the real answer comes later through sendReply.
    static boost::shared_ptr<Reply const> deferredReply();
    bool isDeferred() const { return deferred_; }

    // An immediate reply carrying a payload.
    template <typename Payload>
    static boost::shared_ptr<Reply const> make(boost::shared_ptr<Payload const> payload);

    // The payload; it lives at least as long as the pointer returned. A derived reply that owns
    // its payload itself hands out a pointer that shares the reply's ownership.
    virtual boost::shared_ptr<void const> payload() const { return payload_; }
    template <typename Payload>
    boost::shared_ptr<Payload const> payloadAs() const {
        return boost::static_pointer_cast<Payload const>(payload_);
    }
    // The payload's type name.
    std::string_view payloadType() const { return payloadType_; }

  protected:
    // The type name is a text of static storage (a literal or a type's name): a reply copies
    // nothing of it.
    Reply(bool deferred, boost::shared_ptr<void const> payload, char const* payloadType)
        : deferred_(deferred), payload_(std::move(payload)), payloadType_(payloadType) {}

  private:
    bool deferred_;
    boost::shared_ptr<void const> payload_;
    char const* payloadType_;  // static storage
    friend class ReplyFactory;
};

// The payload's type name is a text of static storage, as for Reply.
TZKHOST_API boost::shared_ptr<Reply const> makeReply(boost::shared_ptr<void const> payload,
                                                     char const* payloadType);

template <typename Payload>
boost::shared_ptr<Reply const> Reply::make(boost::shared_ptr<Payload const> payload) {
    return makeReply(boost::static_pointer_cast<void const>(payload), typeid(Payload).name());
}

// Sends the later answer of a deferred request to its requester. The stand-in records every
// reply (see the test controls), so that tests can check each request was answered once.
TZKHOST_API void sendReply(Routing const& routing, boost::shared_ptr<Reply const> reply);

}  // namespace foundation::msg_svc::exchange
