// Helpers of the tests that work with files: random bytes, files in a temporary tree, real tools as readers
// of our archives, and work done as an unprivileged user so that permission bits count when the tests run as
// root.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dervo::testhilfe {

// Bytes that do not compress, the same for the same `saat` in every run; a shorter run of a seed is the start
// of a longer one.
inline std::string Zufallsbytes(std::size_t n, unsigned saat = 4711) {
  std::string s(n, '\0');
  unsigned x = saat;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

inline void SchreibeDatei(const std::string& pfad, const std::string& inhalt) {
  auto eltern = std::filesystem::path(pfad).parent_path();
  if (!eltern.empty()) std::filesystem::create_directories(eltern);
  std::ofstream(pfad, std::ios::binary) << inhalt;
}

inline std::string LiesDatei(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Sorted names in a folder; empty when it is missing.
inline std::vector<std::string> Inhalt(const std::string& ordner) {
  std::vector<std::string> namen;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ordner, ec))
    namen.push_back(e.path().filename());
  std::sort(namen.begin(), namen.end());
  return namen;
}

// Runs a shell command; returns its exit code and what it wrote to standard output.
inline std::pair<int, std::string> Befehl(const std::string& befehl) {
  std::string ausgabe;
  FILE* p = ::popen(befehl.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char puffer[4096];
  std::size_t n;
  while ((n = std::fread(puffer, 1, sizeof puffer, p)) > 0)
    ausgabe.append(puffer, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ausgabe};
}

inline std::string ShellWort(const std::string& s) {
  std::string aus = "'";
  for (char c : s) {
    if (c == '\'') {
      aus += "'\\''";
    } else {
      aus += c;
    }
  }
  return aus + "'";
}

inline std::vector<std::string> Zeilen(const std::string& text) {
  std::vector<std::string> z;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t ende = text.find('\n', start);
    if (ende == std::string::npos) ende = text.size();
    z.push_back(text.substr(start, ende - start));
    start = ende + 1;
  }
  return z;
}

// The ids of nobody/nogroup, when the test runs as root and can become them.
struct Unprivilegiert {
  uid_t uid;
  gid_t gid;
};
inline std::optional<Unprivilegiert> NobodyWennRoot() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* pw = ::getpwnam("nobody");
  const group* gr = ::getgrnam("nogroup");
  if (pw == nullptr) return std::nullopt;
  return Unprivilegiert{pw->pw_uid, gr != nullptr ? gr->gr_gid : pw->pw_gid};
}

// Runs `arbeit` in a forked child after `vorbereiten` (which may change what only the child should have:
// its user, its limits) succeeded there. Returns what `arbeit` returned, or nullopt when the child failed.
inline std::optional<std::string> ImKindprozess(const std::function<bool()>& vorbereiten,
                                                const std::function<std::string()>& arbeit) {
  int rohr[2];
  if (::pipe(rohr) != 0) return std::nullopt;
  pid_t kind = ::fork();
  if (kind < 0) return std::nullopt;
  if (kind == 0) {
    ::close(rohr[0]);
    if (!vorbereiten()) ::_exit(3);
    std::string ergebnis = arbeit();
    const char* p = ergebnis.data();
    std::size_t rest = ergebnis.size();
    while (rest > 0) {
      ssize_t n = ::write(rohr[1], p, rest);
      if (n <= 0) ::_exit(4);
      p += n;
      rest -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(rohr[1]);
  std::string ergebnis;
  char puffer[4096];
  ssize_t n;
  while ((n = ::read(rohr[0], puffer, sizeof puffer)) > 0)
    ergebnis.append(puffer, static_cast<std::size_t>(n));
  ::close(rohr[0]);
  int status = 0;
  ::waitpid(kind, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return ergebnis;
}

// Runs `arbeit` without root's power over permission bits: in a forked child as nobody when running as
// root, in this process otherwise. Returns what `arbeit` returned, or nullopt when the child failed.
inline std::optional<std::string> OhneRootRechte(const std::function<std::string()>& arbeit) {
  auto nobody = NobodyWennRoot();
  if (!nobody) {
    if (::geteuid() == 0) return std::nullopt;
    return arbeit();
  }
  return ImKindprozess(
      [&] {
        return ::setgroups(0, nullptr) == 0 && ::setresgid(nobody->gid, nobody->gid, nobody->gid) == 0 &&
               ::setresuid(nobody->uid, nobody->uid, nobody->uid) == 0;
      },
      arbeit);
}

// Lets this process open only `frei` descriptors beyond those it holds already. Meant for a forked child:
// the limit cannot be raised again.
inline bool BegrenzeDeskriptoren(int frei) {
  int hoechster = 2;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      hoechster = std::max(hoechster, std::atoi(e->d_name));
    ::closedir(d);
  }
  const rlimit grenze{static_cast<rlim_t>(hoechster + 1 + frei), static_cast<rlim_t>(hoechster + 1 + frei)};
  return ::setrlimit(RLIMIT_NOFILE, &grenze) == 0;
}

// Changes the working folder for one scope.
class Arbeitsordner {
 public:
  explicit Arbeitsordner(const std::string& pfad) : alt_(std::filesystem::current_path()) {
    std::filesystem::current_path(pfad);
  }
  ~Arbeitsordner() {
    std::error_code ec;
    std::filesystem::current_path(alt_, ec);
  }
  Arbeitsordner(const Arbeitsordner&) = delete;
  Arbeitsordner& operator=(const Arbeitsordner&) = delete;

 private:
  std::filesystem::path alt_;
};

// Lists an archive with Python's tarfile, one line per entry: "d NAME/", "l NAME TARGET", "p NAME", or
// "f NAME SHA256 MODE UNAME MTIME PAXKEYS" for a regular file. `modus` "r|gz" reads it as a stream.
inline std::pair<int, std::string> PythonListe(const std::string& archiv, const std::string& skriptOrdner,
                                               const std::string& modus = "r:gz") {
  const std::string skript = skriptOrdner + "/liste.py";
  SchreibeDatei(skript, R"(import hashlib, sys, tarfile
aus = []
with tarfile.open(sys.argv[1], sys.argv[2]) as t:
    for m in t:
        if m.isdir():
            aus.append("d %s/" % m.name)
        elif m.issym():
            aus.append("l %s %s" % (m.name, m.linkname))
        elif m.isfifo():
            aus.append("p %s" % m.name)
        elif m.isfile():
            h = hashlib.sha256(t.extractfile(m).read()).hexdigest()
            aus.append("f %s %s %o %s %d %s" % (m.name, h, m.mode, m.uname, m.mtime, ",".join(sorted(m.pax_headers))))
        else:
            aus.append("? %s" % m.name)
sys.stdout.buffer.write(("\n".join(aus) + "\n").encode("utf-8", "surrogateescape"))
)");
  return Befehl("python3 " + ShellWort(skript) + " " + ShellWort(archiv) + " " + ShellWort(modus));
}

}  // namespace dervo::testhilfe
