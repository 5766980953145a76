#!/usr/bin/env python3
"""Installs the build tree with `cmake --install` into a temporary DESTDIR, for the prefixes /usr and
/usr/local, and uses what landed there as a user of that system would: the installed program, the manual page
through man, and each completion script loaded where its own shell looks for it.

Called by CTest with the cmake program and the build folder."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CMAKE, BUILD = sys.argv[1], sys.argv[2]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

# Where each prefix puts what, below DESTDIR; nothing else may be installed.
LAYOUT = {
    "/usr": [
        "usr/bin/dervo",
        "usr/share/bash-completion/completions/dervo",
        "usr/share/doc/dervo/changelog.gz",
        "usr/share/doc/dervo/copyright",
        "usr/share/fish/vendor_completions.d/dervo.fish",
        "usr/share/man/man1/dervo.1.gz",
        "usr/share/zsh/vendor-completions/_dervo",
    ],
    "/usr/local": [
        "usr/local/bin/dervo",
        "usr/local/share/bash-completion/completions/dervo",
        "usr/local/share/doc/dervo/changelog.gz",
        "usr/local/share/doc/dervo/copyright",
        "usr/local/share/fish/vendor_completions.d/dervo.fish",
        "usr/local/share/man/man1/dervo.1.gz",
        "usr/local/share/zsh/site-functions/_dervo",
    ],
}
ZSH_FOLDER = {"/usr": "share/zsh/vendor-completions", "/usr/local": "share/zsh/site-functions"}

# CSI and OSC sequences, character set and keypad switches, carriage returns and bells of a terminal.
ESCAPES = re.compile(r"\x1b\[[0-9;?>=]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(\x07|\x1b\\)|\x1b[()][0-9A-Za-z]|"
                     r"\x1b[=>78]|\r|\x07")


def run(argv, env=None, **kw):
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=120, **kw)


def normalised(text):
    """Text for comparing what man renders with what --help prints: dashes as ASCII, a line broken after a
    hyphen joined again, every run of blanks one blank, and no backticks (the page sets such words in bold)."""
    text = text.replace("`", "").replace("\u2010", "-").replace("\u2212", "-").replace("\u2011", "-")
    text = re.sub(r"(?<=\w)-\n\s*(?=\w)", "-", text)
    return re.sub(r"\s+", " ", text)


class Installation:
    """One `cmake --install --prefix PREFIX` into a fresh DESTDIR, with a home folder of its own."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.root = tempfile.mkdtemp(prefix="dervo-install-")
        self.destdir = os.path.join(self.root, "ziel")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        r = run([CMAKE, "--install", BUILD, "--prefix", prefix], env=dict(os.environ, DESTDIR=self.destdir))
        if r.returncode != 0:
            raise AssertionError(f"cmake --install --prefix {prefix}: {r.returncode}\n{r.stdout}{r.stderr}")

    def path(self, relative):
        return os.path.join(self.destdir, self.prefix.lstrip("/"), relative)

    def files(self):
        found = []
        for folder, _, names in os.walk(self.destdir):
            found += [os.path.relpath(os.path.join(folder, n), self.destdir) for n in names]
        return sorted(found)

    def env(self, **extra):
        """A clean environment: the installed program first on PATH, no user's shell set-up."""
        env = {
            "HOME": self.home,
            "PATH": self.path("bin") + ":/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            # The shells look through these as they would through /usr/local/share:/usr/share.
            "XDG_DATA_DIRS": self.path("share"),
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(extra)
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def build_version():
    with open(os.path.join(BUILD, "version_info.cmake"), encoding="utf-8") as f:
        return re.search(r'set\(DERVO_VERSION "([^"]*)"\)', f.read()).group(1)


class Zsh:
    """An interactive zsh on a terminal of its own: completion exists only in its line editor."""

    def __init__(self, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve("/usr/bin/zsh", ["/usr/bin/zsh", "-f", "-i"], dict(env, TERM="xterm", COLUMNS="200"))
        self.raw = b""
        self.seen = 0

    def type(self, text):
        os.write(self.fd, text.encode())

    def wait_for(self, pattern, limit=60):
        """What the shell wrote between the previous match and the first match of `pattern` after it; None
        when the shell ends or `limit` seconds pass first (a bound against hanging, not a measure)."""
        end = time.monotonic() + limit
        regex = re.compile(pattern)
        while True:
            text = ESCAPES.sub("", self.raw.decode("utf-8", "replace"))
            m = regex.search(text, self.seen)
            if m:
                before = text[self.seen:m.start()]
                self.seen = m.end()
                return before
            if time.monotonic() > end:
                return None
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return None
                if not data:
                    return None
                self.raw += data

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class InstallTest(unittest.TestCase):
    installs = {}

    @classmethod
    def setUpClass(cls):
        for prefix in LAYOUT:
            cls.installs[prefix] = Installation(prefix)

    @classmethod
    def tearDownClass(cls):
        for inst in cls.installs.values():
            inst.remove()

    def test_each_prefix_installs_exactly_its_files_with_their_modes(self):
        for prefix, expected in LAYOUT.items():
            with self.subTest(prefix=prefix):
                inst = self.installs[prefix]
                self.assertEqual(inst.files(), expected)
                for f in expected:
                    mode = os.stat(os.path.join(inst.destdir, f)).st_mode & 0o7777
                    self.assertEqual(oct(mode), oct(0o755 if "/bin/" in f else 0o644), f)

    def test_installed_program_reports_the_build_version(self):
        version = build_version()
        self.assertRegex(version, r"^[0-9]+\.[0-9]+\.[0-9]+(\+git\.[0-9a-f]{7})?$")
        for prefix, inst in self.installs.items():
            with self.subTest(prefix=prefix):
                r = run([inst.path("bin/dervo"), "--version"], env=inst.env())
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"dervo version {version}\n", ""))
        # The page and the package's changelog carry the same version.
        inst = self.installs["/usr"]
        r = run(["gzip", "-dc", inst.path("share/man/man1/dervo.1.gz")])
        self.assertIn(f'"dervo {version}"', r.stdout.replace("\\-", "-"))
        r = run(["gzip", "-dc", inst.path("share/doc/dervo/changelog.gz")])
        self.assertTrue(r.stdout.startswith(f"dervo ({version}) unstable; urgency=medium\n"), r.stdout)

    def test_installed_scripts_are_what_the_program_prints(self):
        for prefix, inst in self.installs.items():
            scripts = {"bash": "share/bash-completion/completions/dervo",
                       "zsh": ZSH_FOLDER[prefix] + "/_dervo",
                       "fish": "share/fish/vendor_completions.d/dervo.fish"}
            for shell, relative in scripts.items():
                with self.subTest(prefix=prefix, shell=shell):
                    r = run([inst.path("bin/dervo"), "completion", shell], env=inst.env())
                    self.assertEqual(r.returncode, 0, r.stderr)
                    with open(inst.path(relative), encoding="utf-8") as f:
                        self.assertEqual(f.read(), r.stdout)

    def test_man_renders_without_warnings_and_shows_all_that_help_shows(self):
        inst = self.installs["/usr"]
        page = inst.path("share/man/man1/dervo.1.gz")
        r = run(["man", "--warnings", "-l", page], env=dict(inst.env(), MANWIDTH="80", MANPAGER="cat", PAGER="cat"))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        shown = normalised(r.stdout)
        for section in ("NAME", "ÜBERSICHT", "BESCHREIBUNG", "OPTIONEN", "KOMMANDOS", "EXIT-STATUS", "DATEIEN",
                        "UMGEBUNG", "BEISPIEL"):
            self.assertIn(f" {section} ", shown)
        self.assertIn("dervo - Dateien und Ordner schnell teilen", shown)

        # Every command that help lists, every flag line and text of its help, on the page too.
        pending, visited = [[]], 0
        while pending:
            words = pending.pop()
            visited += 1
            help_text = run([inst.path("bin/dervo"), *words, "--help"], env=inst.env()).stdout
            self.assertIn(normalised(" ".join(["dervo", *words])), shown)
            block = None
            for line in help_text.splitlines():
                if line.endswith(":") and not line.startswith(" "):
                    block = line
                    continue
                if not line.startswith("  ") or block is None:
                    continue
                left, _, text = line.strip().partition("   ")
                if block == "Kommandos:":
                    pending.append([*words, left])
                if block in ("Kommandos:", "Optionen:", "Globale Optionen:"):
                    self.assertIn(normalised(text.strip()), shown, f"{words}: {line}")
                if block in ("Optionen:", "Globale Optionen:"):
                    for flag in re.findall(r"--?[a-z][a-z-]*", left):
                        self.assertIn(flag, shown)
            first = help_text.split("\n\n")[0]
            if not first.startswith("Aufruf:"):
                self.assertIn(normalised(first), shown)
        self.assertGreaterEqual(visited, 10)

    def test_manual_tool_prints_its_usage_and_writes_no_file_named_like_an_option(self):
        tool = os.path.join(BUILD, "tools/handbuch/dervo-handbuch")
        with tempfile.TemporaryDirectory() as folder:
            for argv, code in ((["--help"], 0), (["-h"], 0), (["-x"], 2), (["--out=x"], 2), ([], 2),
                               (["a", "b"], 2)):
                with self.subTest(argv=argv):
                    r = run([tool, *argv], cwd=folder)
                    self.assertEqual(r.returncode, code, r.stderr)
                    self.assertIn("Aufruf: dervo-handbuch DATEI", r.stdout if code == 0 else r.stderr)
                    self.assertEqual(os.listdir(folder), [])
            # A page whose name begins with a dash is written when it is named as a path.
            r = run([tool, "./--seite"], cwd=folder)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            with open(os.path.join(folder, "--seite"), encoding="utf-8") as f:
                self.assertTrue(f.read().startswith(".\\\" The manual page of dervo"))

    def test_bash_completion_finds_and_uses_the_script(self):
        for prefix, inst in self.installs.items():
            with self.subTest(prefix=prefix):
                script = f"""
source {BASH_COMPLETION}
__load_completion dervo || exit 3
[[ $(complete -p dervo) =~ -F\\ ([^ ]+) ]] || exit 4
funktion=${{BASH_REMATCH[1]}}
shopt -s extdebug
declare -F "$funktion"
COMP_WORDS=(dervo ""); COMP_CWORD=1; COMP_LINE="dervo "; COMP_POINT=6; COMPREPLY=()
"$funktion" dervo "" dervo
printf 'KANDIDAT<%s>\\n' "${{COMPREPLY[@]}}"
"""
                r = run(["/usr/bin/bash", "--norc", "--noprofile", "-c", script], env=inst.env())
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(inst.path("share/bash-completion/completions/dervo"), r.stdout)
                candidates = re.findall(r"KANDIDAT<([^>\n]*)>", r.stdout)
                for command in ("completion", "list", "login", "resume", "update"):
                    self.assertTrue(any(c.split()[0] == command for c in candidates if c), (command, candidates))

    def test_fish_loads_the_script_itself_and_by_source(self):
        for prefix, inst in self.installs.items():
            script_path = inst.path("share/fish/vendor_completions.d/dervo.fish")
            for how, command in (("found", "complete -C 'dervo '"),
                                 ("source", f"source '{script_path}'; complete -C 'dervo '")):
                with self.subTest(prefix=prefix, how=how):
                    r = run(["/usr/bin/fish", "-c", command], env=inst.env())
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn("login\tAn einem Server anmelden", r.stdout.splitlines())
                    self.assertIn("completion\tVervollständigung für die Shell", r.stdout.splitlines())

    def test_zsh_completes_with_the_installed_function(self):
        for prefix, inst in self.installs.items():
            with self.subTest(prefix=prefix):
                zsh = Zsh(inst.env())
                try:
                    zsh.type(f"PS1='$ '; fpath=({inst.path(ZSH_FOLDER[prefix])} $fpath); "
                             "autoload -U compinit && compinit -u -D; LISTMAX=0\n")
                    zsh.type("zeige() { print -r -- $'\\nZEILE<'$BUFFER'>' }; zle -N zeige; bindkey '^T' zeige; "
                             "print -r -- FUNKTION=${_comps[dervo]}; print BEREIT\n")
                    self.assertIsNotNone(zsh.wait_for(r"\nBEREIT\n"), zsh.raw)
                    self.assertIn("FUNKTION=_dervo", zsh.raw.decode("utf-8", "replace"))
                    zsh.type("dervo \t\x14")
                    listing = zsh.wait_for(r"ZEILE<[^>\n]*>")
                    self.assertIsNotNone(listing, zsh.raw)
                    self.assertRegex(listing, r"login +-- An einem Server anmelden")
                    self.assertRegex(listing, r"completion +-- Vervollständigung für die Shell")
                finally:
                    zsh.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
