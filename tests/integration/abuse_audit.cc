#include "abuse.h"

namespace zarvo::testing {

std::vector<AbuseCase> auditAbuseCases() { return {}; }

}  // namespace zarvo::testing
