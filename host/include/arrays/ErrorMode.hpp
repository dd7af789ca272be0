#pragma once

#include "foundation/HostExport.hpp"

namespace matrix {

// The array library's error mode: 1 (the value at load) means that interpreter errors are
// reported to the user.
TZKHOST_API int getErrorMode();
TZKHOST_API int setErrorMode(int mode);  // returns the previous mode

// Keeps the error mode given at construction and puts it back when it ends.
class TZKHOST_API arraylist_alloclist_errormode_guard {
  public:
    explicit arraylist_alloclist_errormode_guard(int mode);
    ~arraylist_alloclist_errormode_guard();
    arraylist_alloclist_errormode_guard(arraylist_alloclist_errormode_guard const&) = delete;
    arraylist_alloclist_errormode_guard& operator=(arraylist_alloclist_errormode_guard const&) =
        delete;

  private:
    int saved_;
};

}  // namespace matrix
