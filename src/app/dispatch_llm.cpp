// The command rows of one family: lLM services, format detection and per-tab auto-detect.

#include "app/app.h"

namespace brindlex::app {

void add_llm_commands(CommandTable&) {}

}  // namespace brindlex::app
