#include "background/update_check.h"

namespace velm {

void check_for_updates(const AppHandle&, const Services&, CheckMode) {}

}  // namespace velm
