#pragma once
// Internal: the fake EWS server's task and note side (DeleteFolder, Task items, the task and note fields of
// UpdateItem) and the mailbox settings it keeps beside the folders: inbox rules (GetInboxRules, UpdateInboxRules,
// including a mailbox that still holds Outlook's client-side rule blob) and the out-of-office assistant
// (GetUserOofSettings, SetUserOofSettings).
#include "testing/fake_ews.hpp"
#include "testing/fake_ews_xml.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_testing::ews_intern {

struct Kontext;

// What one mailbox keeps beside its folders.
struct Postfacheinstellungen {
  std::vector<FakeRegel> regeln;  // in priority order
  bool regel_blob = false;        // Outlook's client-side rules: every change is refused while they exist
  FakeAbwesenheit abwesenheit;
};

// The settings of every mailbox, keyed by lower-case address; a mailbox gets them on first use.
struct Ablage {
  std::map<std::string, Postfacheinstellungen, std::less<>> postfaecher;
  uint64_t naechste_regel = 0;

  Postfacheinstellungen& von(std::string_view adresse);
  // Files a rule by its priority (an id is assigned when it has none); the rule's id.
  std::string regel_anlegen(std::string_view adresse, FakeRegel regel);
};

std::string delete_folder(Kontext& k, const xmlNode* a);
std::string get_inbox_rules(Kontext& k, const xmlNode* a);
std::string update_inbox_rules(Kontext& k, const xmlNode* a);
std::string get_user_oof_settings(Kontext& k, const xmlNode* a);
std::string set_user_oof_settings(Kontext& k, const xmlNode* a);

// The CreateItem response message for one t:Task element, filed into `ordner` (or refused with `code` when the
// target folder could not be resolved).
std::string aufgabe_anlegen(Kontext& k, std::string_view ordner, std::string_view code, const xmlNode* task);

// The Task element of an item whose art is "Task"; `voll` for AllProperties, otherwise the id alone.
std::string aufgabe_xml(const FakeNachricht& n, bool voll);

// Applies an UpdateItem change of a field the mail side does not model (task:Status, task:DueDate, item:Body);
// false when `feld` is none of them.
bool ablagefeld_setzen(std::string_view feld, const xmlNode* traeger, bool loeschen, FakeNachricht& n);

}  // namespace korbel_testing::ews_intern
