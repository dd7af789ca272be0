/*
 * Keeps the one session of the process: setProcessSession builds or removes it, session() hands
 * out shared ownership of it, and a reset clears it, with a mutex guarding the pointer throughout.
 */
#include "services/session/ProcessSession.hpp"

#include <mutex>

#include <boost/make_shared.hpp>

#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Session.hpp"

namespace bvn {

namespace {

class FixedSession : public Session {
  public:
    explicit FixedSession(SessionOptions options) : options_(options) {}
    SessionOptions getOptions() const override { return options_; }

  private:
    SessionOptions options_;
};

std::mutex sessionMutex;
boost::shared_ptr<Session> current;

tzkhost::testing::ResetRegistration const resetSession([] {
    std::lock_guard lock(sessionMutex);
    current.reset();
});

}  // namespace

Session::~Session() = default;

boost::shared_ptr<Session> ProcessSession::session() {
    std::lock_guard lock(sessionMutex);
    return current;
}

}  // namespace bvn

namespace tzkhost::testing {

// The session is made before the lock is taken. Without options 'made' stays null, which removes
// the current session.
void setProcessSession(std::optional<bvn::SessionOptions> options) {
    boost::shared_ptr<bvn::Session> made;
    if (options) made = boost::make_shared<bvn::FixedSession>(*options);
    std::lock_guard lock(bvn::sessionMutex);
    bvn::current = std::move(made);
}

}  // namespace tzkhost::testing
