// Whole-file reads and atomic file replacement.
//
// Every file the program rewrites (kept file, admin files, ban records,
// address book, relay settings, users file, mod choice) is replaced with
// writeFileAtomic, so that a reader or a crash sees either the old file or
// the new one, never a part:
//
//   Status s = writeFileAtomic(home + "/mod", "nq\n", 0644, ".mod-");
//   Result<std::string> text = readFile(home + "/mod");
//   if (!text && is(text.error(), ErrNotExist)) ...  // no choice made yet
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/syserror.h"  // ErrNotExist

namespace zarvo {

// Replaces the file at `path` with `data`: writes a temporary file named
// `temp_prefix` + six random characters (for example ".mod-Xa81kQ") in the
// same folder, sets its mode to `mode` exactly (the umask does not apply),
// syncs it, renames it over `path`, then syncs the folder. On any failure
// before the rename the temporary file is removed and the old file is left
// untouched. A failure to sync the folder is reported although the new
// content is then in place. Errors name the step and the file ("write
// /var/lib/et/.mod-Xa81kQ: no space left on device").
// Precondition: temp_prefix holds no '/'. Safe to call from several threads
// for different paths; concurrent writers of one path leave one of the
// contents whole.
[[nodiscard]] Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                                     std::string_view temp_prefix);

// The whole content of the file at `path`. Errors "open <path>: ..." (of kind
// ErrNotExist when the file or a folder on the way is missing) and
// "read <path>: ...".
[[nodiscard]] Result<std::string> readFile(const std::string& path);

}  // namespace zarvo
