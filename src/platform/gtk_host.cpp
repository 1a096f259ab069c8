#include "platform/gtk_host.h"

namespace brindlex::platform {

Result<std::unique_ptr<WindowHost>> make_gtk_host(WindowRegistry&, Bridge&) {
  return Error{"GTK windows are not built in"};
}

}  // namespace brindlex::platform
