#include "background/toast.h"

namespace velm {

void show_toast(const AppHandle&, Registry&, const std::string&, const std::string&) {}

}  // namespace velm
