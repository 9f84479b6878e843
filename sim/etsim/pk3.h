// Names of the files inside a pk3 (a ZIP archive), read from its central
// directory without any library: enough to know which maps are installed.
#ifndef ETSIM_PK3_H_
#define ETSIM_PK3_H_

#include <string>
#include <vector>

namespace etsim {

// The entry names of the archive at `path`; empty when it cannot be read or
// is not a ZIP archive.
std::vector<std::string> Pk3Names(const std::string& path);

}  // namespace etsim

#endif  // ETSIM_PK3_H_
