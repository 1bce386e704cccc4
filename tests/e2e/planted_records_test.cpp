// SPDX-License-Identifier: GPL-3.0-or-later
// A run directory others may write, as on a host where door authors share it: what user nobody
// plants in a record's place (a link to a root-only file, to a device, a pipe, a directory) is
// never followed or opened by root's runs, in any mode; a link root itself made is followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/editor_pty.h"
#include "support/other_user.h"
#include "support/scratch_root.h"
#include "support/script_run.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view secret = "7\r\nTOPSECRET\r\n";

class planted_records : public scratch_root<> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
    ASSERT_NO_FATAL_FAILURE(make_scratch_root("qplant", false));
    ::chmod(root_.c_str(), 0755);
    other_ = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, root_);
    if (!other_.why_not.empty()) GTEST_SKIP() << other_.why_not;
    // Group-writable, by nobody's group: the host this guards.
    ASSERT_EQ(::chown(run_.c_str(), 0, other_.group), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(run_.c_str(), 02775), 0);
    write_bytes(root_ / "secret", secret);
    ::chmod((root_ / "secret").c_str(), 0600);
    write_bytes(root_ / "mine", "4\r\nfine\r\n");
  }
  void TearDown() override { remove_scratch_root(); }

  // Runs `plant` as nobody, in the run directory.
  void as_nobody(const std::function<int()>& plant) const {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(other_.group) != 0 ||
          ::setuid(other_.user) != 0 || ::chdir(run_.c_str()) != 0)
        ::_exit(2);
      ::_exit(plant() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "planting failed";
  }

  script_result run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"-C", run_.string()});
    script_options options;
    options.environment = {"LANG=C.UTF-8"};
    return run_quintavo(arguments, options);
  }

  // What stands at GAME.QTV, to tell that nothing replaced or followed it.
  std::string entry() const {
    struct stat st {};
    if (::lstat((run_ / "GAME.QTV").c_str(), &st) != 0) return "none";
    return std::to_string(st.st_ino) + "/" + std::to_string(st.st_mode) + "/" +
           std::to_string(st.st_uid);
  }

  testing_support::other_user_editor other_;
};

struct planted {
  const char* what;
  std::function<int(const fs::path& root)> plant;  // run in the run directory
  bool by_nobody;
  std::string words;  // what the runs call it; empty: a record they read
};

std::vector<planted> planted_kinds() {
  const auto link_to = [](std::string target) {
    return [target](const fs::path& root) {
      return ::symlink(target.starts_with('/') ? target.c_str() : (root / target).c_str(),
                       "GAME.QTV");
    };
  };
  const std::string not_followed = "a symbolic link another user owns, not followed";
  return {
      {"nobody's link to a root-only file", link_to("secret"), true, not_followed},
      {"nobody's link to /dev/zero", link_to("/dev/zero"), true, not_followed},
      {"nobody's link to /dev/tty", link_to("/dev/tty"), true, not_followed},
      {"nobody's pipe", [](const fs::path&) { return ::mkfifo("GAME.QTV", 0666); }, true,
       "a pipe, not a regular file"},
      {"nobody's directory", [](const fs::path&) { return ::mkdir("GAME.QTV", 0777); }, true,
       "a directory, not a regular file"},
      {"root's own link to /dev/zero", link_to("/dev/zero"), false, "a device, not a regular file"},
      {"root's own link to a record", link_to("mine"), false, ""},
  };
}

TEST_F(planted_records, no_mode_follows_or_opens_what_another_user_planted) {
  for (const planted& p : planted_kinds()) {
    SCOPED_TRACE(p.what);
    fs::remove_all(run_ / "GAME.QTV");
    write_bytes(run_ / "GAME.EXE", "MZ");
    if (p.by_nobody) {
      ASSERT_NO_FATAL_FAILURE(as_nobody([&] { return p.plant(root_); }));
    } else {
      const fs::path here = fs::current_path();
      fs::current_path(run_);
      ASSERT_EQ(p.plant(root_), 0);
      fs::current_path(here);
    }
    const std::string before = entry();
    const bool readable = p.words.empty();

    for (const char* format : {"text", "csv", "json"}) {
      const script_result list = run({"--list", std::string("--format=") + format, "GAME.EXE"});
      EXPECT_EQ(list.status, readable ? 0 : 5) << format << ": " << list.err;
      EXPECT_EQ(list.out.find("TOPSECRET"), std::string::npos) << format;
      EXPECT_NE(list.out.find(readable ? "fine" : "error 005"), std::string::npos)
          << format << ": " << list.out;
    }
    const script_result check = run({"--check", "GAME.EXE"});
    EXPECT_EQ(check.out.find("TOPSECRET"), std::string::npos);
    const std::string kind = p.words.substr(0, p.words.find(", not a regular file"));
    if (!readable) {
      EXPECT_NE(check.out.find(kind), std::string::npos) << check.out;
    }

    // Refused before anything is written, in --check's words, with what stands there.
    for (const std::vector<std::string>& set :
         {std::vector<std::string>{"--set", "--dry-run", "--diff", "GAME.EXE", "2"},
          std::vector<std::string>{"--set", "GAME.EXE", "2"}}) {
      const script_result result = run(set);
      EXPECT_EQ(result.status, readable ? 0 : 2) << result.err;
      EXPECT_EQ(result.out.find("TOPSECRET"), std::string::npos);
      if (!readable) {
        EXPECT_NE(result.err.find("GAME.EXE: GAME.QTV: not a regular file (" + kind),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(entry(), before) << "left where it stood";
      }
    }
    EXPECT_EQ(read_bytes(root_ / "secret"), std::string(secret));
    if (readable) {
      // Root's own link is saved through: its target rewritten in place, the link kept.
      EXPECT_EQ(read_bytes(root_ / "mine"), "2\r\nfine\r\n");
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(run_ / "GAME.QTV")));
    } else {
      EXPECT_EQ(read_bytes(root_ / "mine"), "4\r\nfine\r\n") << "the link replaced, never followed";
    }
  }
}

// The editor takes what it cannot read as no record: the save puts a record of its own in the
// entry's place and never copies what a link named.
TEST_F(planted_records, the_editor_saves_over_a_planted_link_without_reading_it) {
  for (const planted& p : planted_kinds()) {
    if (!p.by_nobody || p.words.find("link") == std::string::npos) continue;
    SCOPED_TRACE(p.what);
    fs::remove_all(run_ / "GAME.QTV");
    write_bytes(run_ / "GAME.EXE", "MZ");
    ASSERT_NO_FATAL_FAILURE(as_nobody([&] { return p.plant(root_); }));
    reliability::launch_options options;
    options.run_directory = run_.string();
    options.start_directory = root_.string();
    reliability::editor_pty editor(options);
    ASSERT_TRUE(editor.wait_for("GAME.EXE")) << editor.output();
    editor.type("\r\r\r");
    const std::optional<int> status = editor.wait();
    ASSERT_TRUE(status && WIFEXITED(*status)) << editor.output();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(editor.output().find("TOPSECRET"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run_ / "GAME.QTV")));
    const std::optional<std::string> saved = read_bytes(run_ / "GAME.QTV");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->find("TOPSECRET"), std::string::npos) << *saved;
    EXPECT_EQ(read_bytes(root_ / "secret"), std::string(secret));
  }
}

// A record is read only as far as a reader needs, never to its end: a 3 GB sparse record lists
// from its first lines, --list and --check name it as too large, and a trusted link to a /proc file
// that never ends is read no further than the bound.
TEST_F(planted_records, records_are_read_no_further_than_the_bound) {
  write_bytes(run_ / "GAME.EXE", "MZ");
  write_bytes(run_ / "GAME.QTV", "3\r\nbig\r\n");
  fs::resize_file(run_ / "GAME.QTV", 3ULL << 30);
  const script_result list = run({"--list", "--format=csv", "GAME.EXE"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "program,level,comment,record,status\nGAME.EXE,3,big,GAME.QTV,too large\n");
  const script_result check = run({"--check", "GAME.EXE"});
  EXPECT_NE(check.out.find("larger than 4096 bytes"), std::string::npos) << check.out;
  const script_result dry = run({"--set", "--dry-run", "GAME.EXE", "5"});
  EXPECT_EQ(dry.status, 0) << dry.err;

  fs::remove(run_ / "GAME.QTV");
  fs::create_symlink("/proc/self/pagemap", run_ / "GAME.QTV");
  const script_result endless = run({"--list", "--format=csv", "GAME.EXE"});
  EXPECT_NE(endless.out.find("GAME.EXE"), std::string::npos) << endless.err;
}

}  // namespace
}  // namespace quintavo::e2e
