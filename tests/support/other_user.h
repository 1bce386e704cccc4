// SPDX-License-Identifier: GPL-3.0-or-later
// Running the built editor as user nobody. The build may lie in a directory closed to others
// (a clone in a home directory or under `mktemp -d`), so that user runs a copy of it placed
// where it can reach it.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quintavo::testing_support {

struct other_user_editor {
  std::string binary;  // the copy to run
  uid_t user = 0;
  gid_t group = 0;
  std::string why_not;  // empty when all is set; otherwise why the test cannot run
};

// Copies `built` to `root`/bin and checks, as nobody, that the copy can be run and
// `must_reach` entered.
inline other_user_editor editor_for_nobody(const std::filesystem::path& built,
                                           const std::filesystem::path& root,
                                           const std::filesystem::path& must_reach) {
  namespace fs = std::filesystem;
  other_user_editor result;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) {
    result.why_not = "there is no user nobody to run the editor as";
    return result;
  }
  const fs::path copy = root / "bin" / "quintavo";
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  fs::copy_file(built, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    result.why_not = "cannot copy the editor to " + copy.string() + ": " + ec.message();
    return result;
  }
  fs::permissions(copy.parent_path(), fs::perms(0755));
  fs::permissions(copy, fs::perms(0755));
  const uid_t user = nobody->pw_uid;
  const gid_t group = nobody->pw_gid;
  const pid_t child = ::fork();
  if (child < 0) {
    result.why_not = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(2);
    ::_exit(::access(copy.c_str(), X_OK) == 0 && ::access(must_reach.c_str(), R_OK | X_OK) == 0
                ? 0
                : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) {
    result.why_not = "cannot become user nobody here";
  } else if (WEXITSTATUS(status) != 0) {
    result.why_not = "user nobody cannot reach " + root.string() +
                     " (a directory above it is closed to others; set TMPDIR to an open one)";
  } else {
    result.binary = copy.string();
    result.user = user;
    result.group = group;
  }
  return result;
}

}  // namespace quintavo::testing_support
