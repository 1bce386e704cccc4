// SPDX-License-Identifier: GPL-3.0-or-later
// Why a record cannot be removed, known before anything is removed, as save_refusal says why one
// cannot be saved: asked by --remove, --apply and --edit alike, so that they refuse alike.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_row.h"

namespace quintavo {

// Why removing the record of `row` must fail, as save_refusal says it: a directory, pipe, device,
// socket or another user's link in its place is no record to remove, and a record that cannot be
// opened is not removed unseen (its removal could not be compared nor logged with what it held),
// and one this user could not unlink (the directory not writable, immutable, or sticky and
// neither it nor the record the user's) is refused before the first removal, dry run or not.
std::string removal_refusal(const record_row& row, std::string_view record_name);

// Whether a removal speaks for a program file that uses the record.
using removes_for = std::function<bool(std::string_view program)>;

// A record that several programs share (MENU.EXE and MENU.COM use MENU.QTV) goes only when every
// program file present that uses it is among those removed: else another would lose it unasked.
// `users` are those program files (in any order, a name maybe twice, as two spellings of one
// program give it). The users a removal of the record, in state `state`, leaves out: sorted,
// each once; none when no record is there, which no removal takes from anyone.
std::vector<std::string> users_left_out(record_state state, std::span<const std::string> users,
                                        const removes_for& removes);

// Why the removal of the record of `row` must wait, naming the users_left_out; empty when there
// are none.
std::string shared_record_refusal(const record_row& row, std::string_view record_name,
                                  std::span<const std::string> users, const removes_for& removes);

// The whole refusal before a removal: removal_refusal, then shared_record_refusal.
std::string removal_refusal(const record_row& row, std::string_view record_name,
                            std::span<const std::string> users, const removes_for& removes);

}  // namespace quintavo
