#pragma once
// Shared by the tests of task and note folders, tasks, notes, rules and out-of-office: canned server answers
// and the fake items those tests file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testing/fake_ews.hpp"

namespace korbel_ews::backend::test {

// A complete SOAP answer around `rumpf`, the prefixes m and t declared.
inline std::string soap_antwort(std::string_view rumpf) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body>" +
         std::string(rumpf) + "</s:Body></s:Envelope>";
}

// The answer of `op` with one successful response message holding `inhalt`.
inline std::string erfolg(std::string_view op, std::string_view inhalt) {
  const std::string o(op);
  return soap_antwort("<m:" + o + "Response xmlns:m=\"urn:m\" xmlns:t=\"urn:t\"><m:ResponseMessages><m:" + o +
                      "ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>" +
                      std::string(inhalt) + "</m:" + o + "ResponseMessage></m:ResponseMessages></m:" + o + "Response>");
}

inline korbel_testing::FakeNachricht fake_aufgabe(std::string betreff, std::optional<std::int64_t> faellig = {},
                                                  std::string status = "NotStarted") {
  korbel_testing::FakeNachricht n;
  n.art = "Task";
  n.klasse = "IPM.Task";
  n.betreff = std::move(betreff);
  n.faellig = faellig;
  n.status = std::move(status);
  return n;
}

inline korbel_testing::FakeNachricht fake_notiz(std::string betreff, std::string text, std::string html = {},
                                                std::string klasse = "IPM.StickyNote") {
  korbel_testing::FakeNachricht n;
  n.klasse = std::move(klasse);
  n.betreff = std::move(betreff);
  n.text = std::move(text);
  n.html = std::move(html);
  n.gelesen = true;
  return n;
}

}  // namespace korbel_ews::backend::test
