// Errors from system calls, in the form "open /x/y: no such file or directory".
//
//   int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
//   if (fd < 0) return fail(errnoError(errno, fmt::format("open {}", path)));
//   ...
//   if (is(err, ErrNotExist)) ...   // a missing file, through any wrapping
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo {

// The kind of an error from a call that found no such file or folder
// (ENOENT).
inline const ErrorKind ErrNotExist{"file does not exist"};

// The system's description of an errno value in lower case, "no such file or
// directory"; "errno <n>" for an unknown value. Thread-safe.
std::string errnoText(int errnum);

// The error "<op>: <errnoText>", of kind ErrNotExist for ENOENT.
Error errnoError(int errnum, std::string_view op);

}  // namespace zarvo
