// The shipped program's hooks: none.

#include "platform/linux/host_test_hooks.h"

namespace velm::gtk_host {

std::shared_ptr<HostTestHooks> host_test_hooks() { return nullptr; }

}  // namespace velm::gtk_host
