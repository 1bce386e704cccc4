// SPDX-License-Identifier: GPL-3.0-or-later
// A locale that Debian does not ship ready-made, compiled with localedef once for every test
// into a directory beside the test programs; LOCPATH names that directory to the C library.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace quintavo::testing_support {

struct generated_locale {
  std::string locpath;  // for LOCPATH
  std::string name;     // for LC_ALL or setlocale
  std::string why_not;  // empty when it was made; otherwise why the test cannot run
};

// `source` and `charmap` as localedef takes them: "zh_CN" and "GB18030" give zh_CN.GB18030.
inline generated_locale generate_locale(const std::string& source, const std::string& charmap) {
  namespace fs = std::filesystem;
  generated_locale result;
  result.name = source + "." + charmap;
  std::error_code ec;
  const fs::path programs = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) {
    result.why_not = "cannot find the test program's directory: " + ec.message();
    return result;
  }
  const fs::path dir = programs / "generated-locales";
  result.locpath = dir.string();
  const fs::path made = dir / result.name;
  if (fs::exists(made / "LC_CTYPE", ec)) return result;
  fs::create_directories(dir, ec);
  // Made aside and renamed into place, so that tests running at the same time never see half.
  std::string scratch = (dir / ".making-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) {
    result.why_not = "cannot make a directory in " + dir.string();
    return result;
  }
  const fs::path output = fs::path(scratch) / result.name;
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("localedef", "localedef", "-i", source.c_str(), "-f", charmap.c_str(), output.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  const bool ran = child > 0 && ::waitpid(child, &status, 0) == child;
  // localedef ends with 1 for warnings; what counts is the character classes it wrote.
  if (ran && fs::exists(output / "LC_CTYPE", ec)) fs::rename(output, made, ec);
  fs::remove_all(scratch, ec);
  if (!fs::exists(made / "LC_CTYPE", ec)) {
    result.why_not = !ran ? "cannot run localedef"
                     : WIFEXITED(status) && WEXITSTATUS(status) == 127
                         ? "localedef is not installed (Debian package libc-bin)"
                         : "localedef could not make " + result.name +
                               " (are the locale sources of the Debian package locales installed?)";
  }
  return result;
}

// Sets LC_CTYPE for the test's scope; why_not() says why when the locale cannot be had.
class ctype_locale {
 public:
  ctype_locale(const std::string& source, const std::string& charmap) {
    const auto made = generate_locale(source, charmap);
    why_not_ = made.why_not;
    if (!why_not_.empty()) return;
    ::setenv("LOCPATH", made.locpath.c_str(), 1);
    if (std::setlocale(LC_CTYPE, made.name.c_str()) == nullptr)
      why_not_ = "the C library does not take the generated " + made.name;
  }
  ~ctype_locale() {
    std::setlocale(LC_CTYPE, "C");
    ::unsetenv("LOCPATH");
  }
  ctype_locale(const ctype_locale&) = delete;
  ctype_locale& operator=(const ctype_locale&) = delete;
  const std::string& why_not() const { return why_not_; }

 private:
  std::string why_not_;
};

}  // namespace quintavo::testing_support
