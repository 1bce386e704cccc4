// SPDX-License-Identifier: GPL-3.0-or-later
// Symbolic links on a host others can write, run as root with user nobody planting: the run
// directory, a directory on its way and every hop of a record's link are followed only by the
// program's own rule (never the kernel's protected_symlinks, which a host may turn off), and a
// record behind a link the rule trusts is saved through it, in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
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

class planted_links : public scratch_root<> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
    ASSERT_NO_FATAL_FAILURE(make_scratch_root("qlinks", false));
    ::chmod(root_.c_str(), 0755);
    other_ = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, root_);
    if (!other_.why_not.empty()) GTEST_SKIP() << other_.why_not;
    for (const char* open : {"sticky", "shared"}) {
      fs::create_directory(root_ / open);
      ASSERT_EQ(::chmod((root_ / open).c_str(), 01777), 0);
    }
    fs::create_directories(root_ / "closed" / "inner");
    ASSERT_EQ(::chmod((root_ / "closed").c_str(), 0700), 0);
    write_bytes(root_ / "closed" / "SECRET.EXE", "MZ");
    write_bytes(root_ / "closed" / "inner" / "SECRET.EXE", "MZ");
    write_bytes(root_ / "secret", secret);
    ASSERT_EQ(::chmod((root_ / "secret").c_str(), 0600), 0);
    write_bytes(run_ / "GAME.EXE", "MZ");
  }
  void TearDown() override { remove_scratch_root(); }

  // Runs `plant` as nobody, in `where`.
  void as_nobody(const fs::path& where, const std::function<int()>& plant) const {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(other_.group) != 0 ||
          ::setuid(other_.user) != 0 || ::chdir(where.c_str()) != 0)
        ::_exit(2);
      ::_exit(plant() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "planting failed";
  }

  // A directory of nobody's own, 0755: no one else may write it.
  fs::path nobodys_directory(const std::string& name) const {
    fs::path path = root_ / name;
    fs::create_directory(path);
    ::chown(path.c_str(), other_.user, other_.group);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  static script_result run(const std::vector<std::string>& arguments,
                           std::vector<std::string> environment = {}) {
    script_options options;
    options.environment = std::move(environment);
    options.environment.emplace_back("LANG=C.UTF-8");
    return run_quintavo(arguments, options);
  }

  testing_support::other_user_editor other_;
};

// What a link cannot take the run to: nothing is created or read there, error 3 says which
// link and why.
TEST_F(planted_links, a_run_directory_behind_a_link_the_rule_refuses_is_error_3) {
  const std::string not_trusted = "a symbolic link another user owns, not followed";
  ASSERT_NO_FATAL_FAILURE(as_nobody(
      root_ / "sticky", [&] { return ::symlink((root_ / "closed").c_str(), "otherrun"); }));
  const fs::path own = nobodys_directory("nobodys");
  ASSERT_NO_FATAL_FAILURE(
      as_nobody(own, [&] { return ::symlink((root_ / "closed").c_str(), "closedrun"); }));
  ::symlink("loop-b", (root_ / "loop-a").c_str());
  ::symlink("loop-a", (root_ / "loop-b").c_str());
  const std::string link = (root_ / "sticky" / "otherrun").string();
  struct shape {
    const char* what;
    std::string directory;
    bool by_environment;
    std::string link;   // the link the words name
    std::string words;  // why
  };
  const std::vector<shape> shapes = {
      {"nobody's link in a sticky directory, by -C", link, false, link, not_trusted},
      {"the same by OTHERRUN", link, true, link, not_trusted},
      {"a directory on the way is that link", link + "/inner", false, link, not_trusted},
      {"a backslashed path through it", link + "\\inner", false, link, not_trusted},
      {"a case variant of the path through it", (root_ / "sticky" / "OTHERRUN").string(), false,
       link, not_trusted},
      {"nobody's own link in nobody's own directory to what nobody may not read",
       (own / "closedrun").string(), false, (own / "closedrun").string(),
       "a symbolic link to what its owner may not read, not followed"},
      {"root's own links in a loop", (root_ / "loop-a").string(), false, "",
       "more than 40 symbolic links, not followed"},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.what);
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--set", "*", "3", "hi"},
          std::vector<std::string>{"--list", "--format=csv"}}) {
      std::vector<std::string> arguments = mode;
      std::vector<std::string> environment;
      if (s.by_environment) {
        environment.push_back("OTHERRUN=" + s.directory);
      } else {
        arguments.insert(arguments.begin(), {"-C", s.directory});
      }
      const script_result result = run(arguments, environment);
      EXPECT_EQ(result.status, 3) << mode[0] << ": " << result.err;
      EXPECT_NE(result.err.find("Runtime error 003 at changing to directory "), std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(s.link + ": " + s.words + ")"), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(fs::exists(root_ / "closed" / "SECRET.QTV"));
    EXPECT_FALSE(fs::exists(root_ / "closed" / "inner" / "SECRET.QTV"));
  }
}

// The editor enters its run directory by the same rule: nothing is drawn of what the link named.
TEST_F(planted_links, the_editor_refuses_a_run_directory_behind_nobodys_link) {
  ASSERT_NO_FATAL_FAILURE(as_nobody(
      root_ / "sticky", [&] { return ::symlink((root_ / "closed").c_str(), "otherrun"); }));
  reliability::launch_options options;
  options.run_directory = (root_ / "sticky" / "otherrun").string();
  options.start_directory = root_.string();
  reliability::editor_pty editor(options);
  const std::optional<int> status = editor.wait();
  ASSERT_TRUE(status && WIFEXITED(*status)) << editor.output();
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_NE(editor.output().find("otherrun: a symbolic link another user owns, not followed)"),
            std::string::npos)
      << editor.output();
  EXPECT_EQ(editor.output().find("SECRET"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "closed" / "SECRET.QTV"));
}

// The links that must keep working: root's own to a directory, and a directory of nobody's own
// reached through nobody's link in it.
TEST_F(planted_links, a_run_directory_behind_a_trusted_link_is_entered) {
  ::symlink(run_.c_str(), (root_ / "sticky" / "rootsrun").c_str());
  const fs::path own = nobodys_directory("nobodys");
  fs::create_directory(own / "run");
  ::chown((own / "run").c_str(), other_.user, other_.group);
  write_bytes(own / "run" / "GAME.EXE", "MZ");
  ASSERT_NO_FATAL_FAILURE(as_nobody(own, [] { return ::symlink("run", "runlink"); }));
  for (const fs::path& directory :
       {root_ / "sticky" / "rootsrun" / ".", own / "runlink", root_ / "STICKY" / "rootsrun"}) {
    SCOPED_TRACE(directory);
    const script_result result = run({"-C", directory.string(), "--set", "GAME.EXE", "4", "ok"});
    EXPECT_EQ(result.status, 0) << result.err;
  }
  EXPECT_EQ(read_bytes(run_ / "GAME.QTV"), "4\r\nok\r\n");
  EXPECT_EQ(read_bytes(own / "run" / "GAME.QTV"), "4\r\nok\r\n");
}

// Every hop of a record's link: a link the rule refuses anywhere on the way is neither shown nor
// written through, and stays where it stood.
TEST_F(planted_links, a_record_link_refused_at_any_hop_is_neither_read_nor_written) {
  struct shape {
    const char* what;
    std::function<fs::path()> plant;  // gives the run directory
    std::string words;
  };
  const std::vector<shape> shapes = {
      {"nobody owns the run directory: LEAK.QTV -> a root-only file",
       [&] {
         fs::path own = nobodys_directory("nobodyrun");
         as_nobody(own, [&] {
           write_bytes("LEAK.EXE", "MZ");
           return ::symlink((root_ / "secret").c_str(), "LEAK.QTV");
         });
         return own;
       },
       "a symbolic link to what its owner may not read, not followed"},
      {"root's own link whose second hop nobody made",
       [&] {
         as_nobody(root_ / "shared",
                   [&] { return ::symlink((root_ / "secret").c_str(), "LEAK.QTV"); });
         write_bytes(run_ / "LEAK.EXE", "MZ");
         ::symlink((root_ / "shared" / "LEAK.QTV").c_str(), (run_ / "LEAK.QTV").c_str());
         return run_;
       },
       "a symbolic link another user owns, not followed"},
      {"root's own link through a directory link nobody made",
       [&] {
         as_nobody(root_ / "shared", [&] { return ::symlink(root_.c_str(), "up"); });
         write_bytes(run_ / "LEAK.EXE", "MZ");
         ::symlink((root_ / "shared" / "up" / "secret").c_str(), (run_ / "LEAK.QTV").c_str());
         return run_;
       },
       "a symbolic link another user owns, not followed"},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.what);
    const fs::path run_directory = s.plant();
    struct stat before {};
    ASSERT_EQ(::lstat((run_directory / "LEAK.QTV").c_str(), &before), 0);
    const std::vector<std::string> where = {"-C", run_directory.string()};
    const auto with = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), where.begin(), where.end());
      return run(arguments);
    };
    const script_result list = with({"--list", "--format=csv", "LEAK.EXE"});
    EXPECT_EQ(list.status, 5) << list.err;
    EXPECT_EQ(list.out.find("TOPSECRET"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("error 005"), std::string::npos) << list.out;
    const script_result check = with({"--check", "LEAK.EXE"});
    EXPECT_NE(check.out.find(s.words), std::string::npos) << check.out;
    for (const std::vector<std::string>& set :
         {std::vector<std::string>{"--set", "LEAK.EXE", "5"},
          std::vector<std::string>{"--set", "LEAK.EXE", "5", "mine"}}) {
      const script_result result = with(set);
      EXPECT_EQ(result.status, 2) << result.err;
      EXPECT_NE(result.err.find("LEAK.QTV: not a regular file (" + s.words), std::string::npos)
          << result.err;
    }
    EXPECT_EQ(read_bytes(root_ / "secret"), std::string(secret));
    struct stat after {};
    ASSERT_EQ(::lstat((run_directory / "LEAK.QTV").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "left where it stood";
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    fs::remove(run_ / "LEAK.QTV");
    fs::remove(run_ / "LEAK.EXE");
    fs::remove(root_ / "shared" / "LEAK.QTV");
  }
}

// A run directory of the host's own user (nobody here), with links that user made to shared
// records it may read: root reads them and saves through them, the link and the target's owner
// and mode kept; a chain of root's own links is saved at its end.
TEST_F(planted_links, a_record_behind_trusted_links_is_saved_through_them_in_place) {
  const fs::path own = nobodys_directory("hostrun");
  write_bytes(root_ / "shared" / "GAME.QTV", "4\r\nshared\r\n");
  ::chown((root_ / "shared" / "GAME.QTV").c_str(), other_.user, other_.group);
  ::chmod((root_ / "shared" / "GAME.QTV").c_str(), 0640);
  ASSERT_NO_FATAL_FAILURE(as_nobody(own, [&] {
    write_bytes("GAME.EXE", "MZ");
    return ::symlink((root_ / "shared" / "GAME.QTV").c_str(), "GAME.QTV");
  }));
  write_bytes(root_ / "mine", "2\r\nroot's\r\n");
  ::chmod((root_ / "mine").c_str(), 0600);
  ::symlink((root_ / "mine").c_str(), (root_ / "hop").c_str());
  ::symlink((root_ / "hop").c_str(), (run_ / "GAME.QTV").c_str());

  struct shape {
    const char* what;
    fs::path run_directory;
    fs::path target;
    std::string shown;  // the comment listed before the save
    uid_t owner;
    mode_t mode;
  };
  const std::vector<shape> shapes = {
      {"nobody's link in nobody's run directory to a record nobody may read", own,
       root_ / "shared" / "GAME.QTV", "shared", other_.user, 0640},
      {"two hops of root's own links", run_, root_ / "mine", "root's", 0, 0600},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.what);
    const std::vector<std::string> where = {"-C", s.run_directory.string()};
    std::vector<std::string> list = {"--list", "--format=csv", "GAME.EXE"};
    list.insert(list.begin(), where.begin(), where.end());
    const script_result listed = run(list);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("," + s.shown + ",GAME.QTV,ok"), std::string::npos) << listed.out;
    std::vector<std::string> set = {"--set", "GAME.EXE", "9", "saved through"};
    set.insert(set.begin(), where.begin(), where.end());
    const script_result saved = run(set);
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(read_bytes(s.target), "9\r\nsaved through\r\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s.run_directory / "GAME.QTV")));
    struct stat st {};
    ASSERT_EQ(::stat(s.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, s.owner);
    EXPECT_EQ(st.st_mode & 07777, s.mode) << "never wider than the target was";
  }
}

// The editor shows a record behind root's own link and saves it through the link, in place.
TEST_F(planted_links, the_editor_saves_through_roots_own_link_in_place) {
  write_bytes(root_ / "mine", "2\r\nthrough a link\r\n");
  ::chmod((root_ / "mine").c_str(), 0600);
  ::symlink((root_ / "mine").c_str(), (run_ / "GAME.QTV").c_str());
  struct stat before {};
  ASSERT_EQ(::stat((root_ / "mine").c_str(), &before), 0);
  reliability::launch_options options;
  options.run_directory = run_.string();
  options.start_directory = root_.string();
  reliability::editor_pty editor(options);
  ASSERT_TRUE(editor.wait_for("through a link")) << editor.output();
  editor.type("\r\r\r");
  const std::optional<int> status = editor.wait();
  ASSERT_TRUE(status && WIFEXITED(*status)) << editor.output();
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(run_ / "GAME.QTV")));
  struct stat after {};
  ASSERT_EQ(::stat((root_ / "mine").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_TRUE(after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
              after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
      << "written in place";
  EXPECT_EQ(read_bytes(root_ / "mine"), "2\r\nthrough a link\r\n");
}

// A link's end the caller may read but not write is not saved at all: never a copy of it in the
// link's place, which would give what it holds a file of the caller's own bits.
TEST_F(planted_links, a_link_end_that_cannot_be_written_in_place_is_never_copied) {
  const fs::path own = nobodys_directory("nobodyrun");
  write_bytes(root_ / "readable", "3\r\nroot's own\r\n");
  ::chmod((root_ / "readable").c_str(), 0644);
  ASSERT_NO_FATAL_FAILURE(as_nobody(own, [&] {
    write_bytes("GAME.EXE", "MZ");
    return ::symlink((root_ / "readable").c_str(), "GAME.QTV");
  }));
  script_options options;
  options.environment = {"LANG=C.UTF-8"};
  run_as(options, other_);
  const script_result listed =
      run_quintavo({"-C", own.string(), "--list", "--format=csv", "GAME.EXE"}, options);
  EXPECT_NE(listed.out.find(",root's own,GAME.QTV,ok"), std::string::npos) << listed.out;
  const script_result saved =
      run_quintavo({"-C", own.string(), "--set", "GAME.EXE", "6", "copied?"}, options);
  EXPECT_EQ(saved.status, 2) << saved.err;
  EXPECT_NE(saved.err.find("GAME.QTV: cannot be rewritten in place: not writable for you"),
            std::string::npos)
      << saved.err;
  EXPECT_EQ(read_bytes(root_ / "readable"), "3\r\nroot's own\r\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(own / "GAME.QTV")));
  EXPECT_EQ(std::distance(fs::directory_iterator(own), fs::directory_iterator()), 2)
      << "nothing beside GAME.EXE and the link";
}

// The check before the first write tests a trusted link's end as the save writes it, by its
// descriptor: root's link in nobody's sticky, world-writable run directory, to a file all may
// write, is saved through by nobody, the dry run alike. The kernel's own rule
// (protected_symlinks 1, many hosts' default) would not let nobody follow that link by its
// name, so an access test by name refused what the save then does.
TEST_F(planted_links, a_trusted_links_end_is_tested_as_the_save_writes_it) {
  const fs::path own = nobodys_directory("stickyrun");
  ASSERT_EQ(::chmod(own.c_str(), 01777), 0);
  write_bytes(own / "GAME.EXE", "MZ");
  write_bytes(root_ / "public", "3\r\nfor all to write\r\n");
  ASSERT_EQ(::chmod((root_ / "public").c_str(), 0666), 0);
  ASSERT_EQ(::symlink((root_ / "public").c_str(), (own / "GAME.QTV").c_str()), 0);
  script_options options;
  options.environment = {"LANG=C.UTF-8"};
  run_as(options, other_);
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    std::vector<std::string> set = {"-C", own.string(), "--set", "GAME.EXE", "6", "through"};
    if (dry) set.insert(set.begin() + 2, "--dry-run");
    const script_result saved = run_quintavo(set, options);
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.err, "");
    EXPECT_EQ(read_bytes(root_ / "public"), dry ? "3\r\nfor all to write\r\n" : "6\r\nthrough\r\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(own / "GAME.QTV")));
  }
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "public").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// A link another user owns makes root write only what that user could write: nobody's link in
// nobody's own run directory to a root-owned file all may read is read, never written through.
TEST_F(planted_links, a_link_of_another_user_is_written_through_only_to_what_they_may_write) {
  const fs::path own = nobodys_directory("nobodyrun");
  write_bytes(root_ / "public", "3\r\nfor all to read\r\n");
  ::chmod((root_ / "public").c_str(), 0644);
  ASSERT_NO_FATAL_FAILURE(as_nobody(own, [&] {
    write_bytes("GAME.EXE", "MZ");
    return ::symlink((root_ / "public").c_str(), "GAME.QTV");
  }));
  const script_result listed = run({"-C", own.string(), "--list", "--format=csv", "GAME.EXE"});
  EXPECT_NE(listed.out.find(",for all to read,GAME.QTV,ok"), std::string::npos) << listed.out;
  // Refused before the first write, the dry run as the run.
  for (const bool dry : {true, false}) {
    std::vector<std::string> set = {"-C", own.string(), "--set", "GAME.EXE", "6", "root's?"};
    if (dry) set.insert(set.begin() + 3, "--dry-run");
    const script_result saved = run(set);
    EXPECT_EQ(saved.status, 2) << saved.err;
    EXPECT_NE(saved.err.find("GAME.QTV: cannot be rewritten in place: a symbolic link another "
                             "user owns, to a file that user may not write"),
              std::string::npos)
        << saved.err;
  }
  EXPECT_EQ(read_bytes(root_ / "public"), "3\r\nfor all to read\r\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(own / "GAME.QTV")));
}

}  // namespace
}  // namespace quintavo::e2e
