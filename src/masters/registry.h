// The master servers as the rest of the program reads them: the last
// report of the registration check, the public list, and a listed server's
// details. The checker implements it; the API takes it.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "masters/records.h"

namespace zarvo::masters {

// Details of an address that is not in the public list.
inline const ErrorKind ErrNotListed{"not a server the masters list"};
// Details of a listed server that did not answer its status query.
inline const ErrorKind ErrNoAnswer{"the server didn't answer"};

// Every operation may be called from many threads at once.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual masters::List List() const = 0;
  virtual masters::Report Report() const = 0;
  // Errors: ErrNotListed, ErrNoAnswer, the context's.
  virtual Result<masters::Details> Details(const Context& ctx, std::string_view address) = 0;
};

}  // namespace zarvo::masters
