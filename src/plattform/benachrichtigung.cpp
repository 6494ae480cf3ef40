#include "plattform/benachrichtigung.hpp"

#include <libnotify/notify.h>

#include <mutex>

namespace korbel_plattform {

std::string als_klartext(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      case '"': aus += "&quot;"; break;
      case '\'': aus += "&#39;"; break;
      case '\n': aus += c; break;
      case '\t': aus += ' '; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) break;
        aus += c;
    }
  }
  return aus;
}

namespace {

class LibnotifyBenachrichtiger final : public Benachrichtiger {
 public:
  bool zeigen(const Benachrichtigung& b) override {
    std::lock_guard sperre(mutex_);
    if (!notify_is_initted() && !notify_init("KORBEL")) return false;
    // The summary is plain text by the protocol; the body is read as markup only by servers that say so.
    std::string titel = b.titel;
    std::erase_if(titel, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    std::string text = b.text;
    if (liest_markup()) {
      text = als_klartext(text);
    } else {
      std::erase_if(text, [](char c) { return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f); });
    }
    NotifyNotification* n = notify_notification_new(titel.c_str(), text.c_str(), nullptr);
    if (n == nullptr) return false;
    GError* fehler = nullptr;
    const bool gezeigt = notify_notification_show(n, &fehler) != FALSE;
    if (fehler != nullptr) g_error_free(fehler);
    g_object_unref(G_OBJECT(n));
    if (!gezeigt) {
      // The service may have gone and come back: start afresh next time.
      notify_uninit();
    }
    return gezeigt;
  }

 private:
  static bool liest_markup() {
    bool markup = false;
    GList* faehigkeiten = notify_get_server_caps();
    for (GList* e = faehigkeiten; e != nullptr; e = e->next) {
      if (std::string_view(static_cast<const char*>(e->data)) == "body-markup") markup = true;
    }
    g_list_free_full(faehigkeiten, g_free);
    return markup;
  }

  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Benachrichtiger> desktop_benachrichtiger() {
  static auto einer = std::make_shared<LibnotifyBenachrichtiger>();
  return einer;
}

}  // namespace korbel_plattform
