#include "shell/front/fensterlabel.hpp"

#include <algorithm>
#include <array>

namespace korbel::front {

namespace {

constexpr std::array<std::string_view, 5> kMuster{"main", "mail-*", "notizen-*", "verfassen-*", "bearbeiten-*"};

// The default sets of the core modules and of the updater; everything else (notifications, every
// operation that changes a window, creating web views) stays refused.
constexpr auto kErlaubt = [] {
  std::array<std::string_view, 96> a{
      "app:bundle_type",
      "app:identifier",
      "app:name",
      "app:register_listener",
      "app:remove_listener",
      "app:shell_version",
      "app:supports_multiple_windows",
      "app:version",
      "event:emit",
      "event:emit_to",
      "event:listen",
      "event:unlisten",
      "image:from_bytes",
      "image:from_path",
      "image:new",
      "image:rgba",
      "image:size",
      "menu:append",
      "menu:create_default",
      "menu:get",
      "menu:insert",
      "menu:is_checked",
      "menu:is_enabled",
      "menu:items",
      "menu:new",
      "menu:popup",
      "menu:prepend",
      "menu:remove",
      "menu:remove_at",
      "menu:set_accelerator",
      "menu:set_as_app_menu",
      "menu:set_as_help_menu_for_nsapp",
      "menu:set_as_window_menu",
      "menu:set_as_windows_menu_for_nsapp",
      "menu:set_checked",
      "menu:set_enabled",
      "menu:set_icon",
      "menu:set_text",
      "menu:text",
      "path:basename",
      "path:dirname",
      "path:extname",
      "path:is_absolute",
      "path:join",
      "path:normalize",
      "path:resolve",
      "path:resolve_directory",
      "resources:close",
      "tray:get_by_id",
      "tray:new",
      "tray:remove_by_id",
      "tray:set_icon",
      "tray:set_icon_as_template",
      "tray:set_menu",
      "tray:set_show_menu_on_left_click",
      "tray:set_temp_dir_path",
      "tray:set_title",
      "tray:set_tooltip",
      "tray:set_visible",
      "tray:set_visible_on_click",
      "updater:check",
      "updater:download",
      "updater:download_and_install",
      "updater:install",
      "webview:get_all_webviews",
      "webview:internal_toggle_devtools",
      "webview:webview_position",
      "webview:webview_size",
      "window:available_monitors",
      "window:current_monitor",
      "window:cursor_position",
      "window:get_all_windows",
      "window:inner_position",
      "window:inner_size",
      "window:internal_toggle_maximize",
      "window:is_always_on_top",
      "window:is_closable",
      "window:is_decorated",
      "window:is_enabled",
      "window:is_focused",
      "window:is_fullscreen",
      "window:is_maximizable",
      "window:is_maximized",
      "window:is_minimizable",
      "window:is_minimized",
      "window:is_resizable",
      "window:is_visible",
      "window:is_visible_on_all_workspaces",
      "window:monitor_from_point",
      "window:outer_position",
      "window:outer_size",
      "window:primary_monitor",
      "window:scale_factor",
      "window:theme",
      "window:title",
      "window:is_content_protected",
  };
  std::ranges::sort(a);
  return a;
}();

bool klein_oder_ziffer(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool ist_fensterlabel(std::string_view label) {
  if (label == "main") return true;
  if (label.empty() || label.size() > 96) return false;
  const auto strich = label.find('-');
  if (strich == 0 || strich == std::string_view::npos) return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (i < strich ? !(c >= 'a' && c <= 'z') : !(klein_oder_ziffer(c) || c == '-')) return false;
  }
  return true;
}

bool muster_passt(std::string_view muster, std::string_view text) {
  const auto stern = muster.find('*');
  if (stern == std::string_view::npos) return muster == text;
  const std::string_view vorne = muster.substr(0, stern);
  if (!text.starts_with(vorne)) return false;
  // Each further piece must follow in order; the last one must end the text.
  text.remove_prefix(vorne.size());
  muster.remove_prefix(stern + 1);
  while (true) {
    const auto naechster = muster.find('*');
    if (naechster == std::string_view::npos) return text.size() >= muster.size() && text.ends_with(muster);
    const auto stueck = muster.substr(0, naechster);
    const auto fund = text.find(stueck);
    if (fund == std::string_view::npos) return false;
    text.remove_prefix(fund + stueck.size());
    muster.remove_prefix(naechster + 1);
  }
}

std::span<const std::string_view> fenster_muster() { return kMuster; }

std::span<const std::string_view> erlaubte_operationen() { return kErlaubt; }

bool operation_erlaubt(std::string_view operation, std::string_view fenster, bool eigene_seite) {
  if (!eigene_seite || !std::ranges::binary_search(kErlaubt, operation)) return false;
  return std::ranges::any_of(kMuster, [&](std::string_view m) { return muster_passt(m, fenster); });
}

}  // namespace korbel::front
