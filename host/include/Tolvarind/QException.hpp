#pragma once

#include <exception>
#include <string>
#include <vector>

#include <boost/exception/exception.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/exception/IUserException.hpp"
#include "interpreter/ExecutionStatus.hpp"
#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "nvutil/except/Interfaces.hpp"

struct vxArray_tag;

namespace Tolvarind::System {
class InterruptException;
}

namespace Tolvarind::QException {

class QExceptionEnvelope;
using CauseArray = std::vector<boost::shared_ptr<QExceptionEnvelope const>>;

// The interpreter's exception envelope: an identifier, a message, optional causes and a flag.
class TZKHOST_API QExceptionEnvelope : public nvutil::except::IQExceptionEnvelope,
                                       public boost::exception_detail::clone_base {
  public:
    QExceptionEnvelope(std::string identifier, std::u16string message,
                       boost::shared_ptr<CauseArray const> causes, bool flag);
    // An envelope around any user exception: its identifier and message.
    QExceptionEnvelope(foundation::core::except::IUserException const& error,
                       boost::shared_ptr<CauseArray const> causes, bool flag);
    QExceptionEnvelope(QExceptionEnvelope const&) = default;
    QExceptionEnvelope& operator=(QExceptionEnvelope const&) = default;

    // clone() and rethrow() go through Copy() and DoThrow(), so a subclass is kept whole.
    boost::exception_detail::clone_base const* clone() const override;
    [[noreturn]] void rethrow() const override;
    ~QExceptionEnvelope() override;
    char const* what() const noexcept override;
    std::string GetID() const override;
    std::u16string GetUnicodeMessageTxt() const override;
    virtual CauseArray GetCauses() const;
    // The caller owns the copy.
    virtual QExceptionEnvelope* Copy() const;
    // Prints the message on the error stream.
    virtual void ShowReport() const;
    virtual std::string GetFuncName() const;
    // The runtime-error record of this envelope: status 2, the message and the identifier.
    virtual nvutil::cmddistributor::RuntimeException getRuntimeException() const;

    // The message as the command window shows it (hot: with hyperlinks, which the stand-in's
    // messages never carry, so the text is the same either way).
    std::u16string GetUnicodeErrorMessage(bool hot) const;
    // The interpreter's execution stack at the error as a new array that the caller destroys
    // (matrix::destroyArray). The stand-in keeps no stack: an empty array.
    vxArray_tag* GetNuvrakExecutionStackAsVxArray() const;

    bool getFlag() const { return flag_; }
    // Throws a copy of the most derived exception.
    [[noreturn]] void DoThrow() const;

  protected:
    [[noreturn]] virtual void DoThrowImplementation() const;

  private:
    std::string identifier_;
    std::u16string message_;
    std::string narrowMessage_;
    boost::shared_ptr<CauseArray const> causes_;
    bool flag_;
};

// The interpreter's envelope of a user interrupt; its printable part is the interrupt message.
class TZKHOST_API InterruptExceptionEnvelope : public std::exception {
  public:
    InterruptExceptionEnvelope();
    explicit InterruptExceptionEnvelope(System::InterruptException const& interrupt);
    ~InterruptExceptionEnvelope() override;
    char const* what() const noexcept override;
    QExceptionEnvelope const& GetPrintableException() const { return printable_; }

  private:
    QExceptionEnvelope printable_;
};

// An envelope made from a user exception: a copy of it when it is an envelope already.
TZKHOST_API boost::shared_ptr<QExceptionEnvelope> CreateQException(
    foundation::core::except::IUserException const& error);

// The runtime-error record of a printable exception with the given status.
TZKHOST_API nvutil::cmddistributor::RuntimeException convertException(
    QExceptionEnvelope const& printable, inExecutionStatus status);

}  // namespace Tolvarind::QException
