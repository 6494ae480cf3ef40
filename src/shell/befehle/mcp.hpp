// The MCP commands: status, settings and access key of the settings screen, the approval questions of the main
// window, and the prepared content of an MCP compose window.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {

Ergebnis mcp_stand(Ruf& ruf);
Ergebnis mcp_einstellen(Ruf& ruf);
Ergebnis mcp_schluessel(Ruf& ruf);
Ergebnis mcp_fragen(Ruf& ruf);
Ergebnis mcp_antworten(Ruf& ruf);
Ergebnis mcp_fensterinhalt(Ruf& ruf);

}  // namespace korbel::befehle
