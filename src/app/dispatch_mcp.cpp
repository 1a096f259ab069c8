// The command rows of one family: the MCP server, its REST API and the MCP test client.

#include "app/app.h"

namespace brindlex::app {

void add_mcp_commands(CommandTable&) {}

}  // namespace brindlex::app
