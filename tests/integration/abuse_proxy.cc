#include "abuse.h"

namespace zarvo::testing {

std::vector<AbuseCase> proxyAbuseCases() { return {}; }

}  // namespace zarvo::testing
