#include "abuse.h"

namespace zarvo::testing {

std::vector<AbuseCase> httpAbuseCases() { return {}; }

}  // namespace zarvo::testing
