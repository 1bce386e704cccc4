#include "browse/browse_row.h"

namespace quintavo {

void read_row_record(browse_row& row) {
  record_row read = read_record_row(row.program);
  row.facts = read.facts();
  row.comment = std::move(read.comment).value_or(std::string());
  row.read = true;
}

bool has_problem(const browse_row& row) { return row.read && row.facts.problem(); }

bool has_level(const browse_row& row) {
  return row.read &&
         (row.facts.state == record_state::ok || row.facts.state == record_state::invalid);
}

bool is_absent(const browse_row& row) {
  return row.read && row.facts.state == record_state::absent;
}

std::string state_words(const browse_row& row) {
  return row.read ? status_words(row.facts) : std::string();
}

std::string state_sentence(const browse_row& row) {
  return row.read ? facts_sentence(row.facts, row.comment.size()) : std::string();
}

}  // namespace quintavo
