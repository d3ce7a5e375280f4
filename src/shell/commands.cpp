#include "shell/commands.h"

namespace velm {

bool dispatch_command(const AppHandle&, const Services&, const VelmState&, const PageCall&) { return false; }

}  // namespace velm
