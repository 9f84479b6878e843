#include "abuse.h"

namespace zarvo::testing {

std::vector<AbuseCase> fairnessAbuseCases() { return {}; }

}  // namespace zarvo::testing
