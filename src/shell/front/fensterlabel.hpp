// Window labels and the one window capability of the shell: which windows and pages may call the
// shell's own built-in operations (the program's commands need no permission).
#pragma once

#include <span>
#include <string_view>

namespace korbel::front {

/// A label as the front-ends accept it from a page or a command: `main`, or a kind of lower-case
/// letters followed by "-" and letters, digits or hyphens; at most 96 characters.
bool ist_fensterlabel(std::string_view label);

/// `*` stands for any run of characters (the empty run included); otherwise the texts must be equal.
bool muster_passt(std::string_view muster, std::string_view text);

/// The window patterns of the capability: `main`, `mail-*`, `notizen-*`, `verfassen-*`, `bearbeiten-*`.
std::span<const std::string_view> fenster_muster();

/// The built-in operations the capability grants (96, "modul:operation"), sorted.
std::span<const std::string_view> erlaubte_operationen();

/// Whether a page may call a built-in operation: the operation is granted, the window's label
/// matches a pattern, and the page is one that the app serves itself.
bool operation_erlaubt(std::string_view operation, std::string_view fenster, bool eigene_seite);

}  // namespace korbel::front
