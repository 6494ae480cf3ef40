#pragma once
// The checked outcome of an assistant task on a received message, as the interface receives it: one variant per
// task kind, written as JSON tagged by "kind".
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/tasks/signaturkontakt.hpp"

namespace korbel_agent::tasks {

struct Draft {
  std::string title;
  std::string preview;
  friend bool operator==(const Draft&, const Draft&) = default;
};

struct TaskItem {
  std::string title;
  std::string due;  // the model's words; may be empty
  friend bool operator==(const TaskItem&, const TaskItem&) = default;
};

struct ReplyOption {
  std::string kind;  // "zusage", "absage", "erledigt", "vertagen", "rueckfrage" or "weiterleiten"
  std::string title;
  std::string effect;
  std::vector<std::string> needs;
  friend bool operator==(const ReplyOption&, const ReplyOption&) = default;
};

namespace ergebnis {
struct Drafts {
  std::vector<Draft> drafts;
  friend bool operator==(const Drafts&, const Drafts&) = default;
};
struct Tasks {
  std::vector<TaskItem> tasks;
  friend bool operator==(const Tasks&, const Tasks&) = default;
};
struct Meeting {
  std::string title;
  std::string note;
  std::vector<std::string> slots;
  friend bool operator==(const Meeting&, const Meeting&) = default;
};
struct Context {
  std::string note;
  std::vector<std::string> points;
  friend bool operator==(const Context&, const Context&) = default;
};
struct Translation {
  std::string text;
  friend bool operator==(const Translation&, const Translation&) = default;
};
struct Options {
  std::string request;
  std::vector<ReplyOption> options;
  friend bool operator==(const Options&, const Options&) = default;
};
struct Reply {
  std::string subject;
  std::string text;
  friend bool operator==(const Reply&, const Reply&) = default;
};
struct Contact {
  Signaturkontakt kontakt;
  friend bool operator==(const Contact&, const Contact&) = default;
};
}  // namespace ergebnis

struct AssistResult {
  std::variant<ergebnis::Drafts, ergebnis::Tasks, ergebnis::Meeting, ergebnis::Context, ergebnis::Translation,
               ergebnis::Options, ergebnis::Reply, ergebnis::Contact>
      wert;

  // The kind's word: the "art" of the task that was asked.
  std::string_view kind() const;
  // One compact object: "kind" first, then the fields in their order.
  std::string json() const;
  friend bool operator==(const AssistResult&, const AssistResult&) = default;
};

// The text itself with at most n characters, else its first n characters and " …".
std::string kurz(std::string_view text, std::size_t n);

}  // namespace korbel_agent::tasks
