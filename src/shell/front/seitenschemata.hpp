// The page schemes in the browser front-end: a browser cannot register URI schemes, so scheme NAME is served
// under the path "/__korbel/schema/NAME/" of the front-end's own origin, by the same handler as in the desktop
// window. The request reaches the handler as "NAME://localhost/REST?QUERY", with its method, headers and body;
// the answer keeps the handler's status and headers, and may be framed by the app's own pages only.
#pragma once

#include <httplib.h>

#include <string_view>
#include <vector>

#include "shell/schemata.hpp"

namespace korbel::front {

inline constexpr std::string_view kSchemaPfad = "/__korbel/schema/";

/// The path prefix of a scheme: "/__korbel/schema/NAME".
std::string schema_ursprung(std::string_view name);

/// Answers a request under kSchemaPfad; an unknown scheme gets 404.
void schemaseite(const httplib::Request& req, httplib::Response& res, const std::vector<Schema>& schemen);

}  // namespace korbel::front
