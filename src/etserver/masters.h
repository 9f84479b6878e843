// The game's two well-known master servers: the default of the `master`
// flag, the masters check and the `sv_master1` install check share them.
#pragma once

#include <array>
#include <string_view>

namespace zarvo::etserver {

inline constexpr std::array<std::string_view, 2> kDefaultMasters = {
    "etmaster.idsoftware.com:27950",
    "master.etlegacy.com:27950",
};

}  // namespace zarvo::etserver
