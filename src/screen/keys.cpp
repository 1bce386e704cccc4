#include "screen/keys.h"

namespace quintavo {

bool click_tracker::press(int column, int row, long long time_ms) {
  const bool doubled = have_last_ && column == column_ && row == row_ &&
                       time_ms - time_ms_ <= double_click_ms && time_ms >= time_ms_;
  // A completed double click starts afresh, so a third press is a single click again.
  have_last_ = !doubled;
  column_ = column;
  row_ = row;
  time_ms_ = time_ms;
  return doubled;
}

}  // namespace quintavo
