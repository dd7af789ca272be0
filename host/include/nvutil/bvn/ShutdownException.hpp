#pragma once

#include <exception>

#include "foundation/HostExport.hpp"

namespace bvn {

// Thrown through a run when the virtual machine shuts down. Its status tells how (1: the
// session ends on request).
class TZKHOST_API ShutdownException : public std::exception {
  public:
    explicit ShutdownException(int status = 0);
    ~ShutdownException() override;
    virtual int getStatus() const { return status_; }
    char const* what() const noexcept override;

  private:
    int status_;
};

}  // namespace bvn
