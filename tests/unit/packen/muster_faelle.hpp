// Patterns, paths and whether the pattern matches, as git decides (checked against git in
// git_vergleich_test.cpp). Whether a match excludes or includes again is not the question here.
#pragma once

#include <string_view>

namespace dervo::testfaelle {

struct MusterFall {
  std::string_view muster, pfad;
  bool ordner, passt;
};

inline constexpr MusterFall kMusterFaelle[] = {
    // A plain name matches the last element at any depth.
    {"foo", "foo", false, true},
    {"foo", "a/b/foo", false, true},
    {"foo", "foo", true, true},
    {"foo", "foobar", false, false},
    {"foo", "xfoo", false, false},
    // A trailing slash: folders only.
    {"foo/", "foo", true, true},
    {"foo/", "foo", false, false},
    {"foo/", "a/foo", true, true},
    // A slash at the start or in the middle ties the pattern to the folder of its source.
    {"/foo", "foo", false, true},
    {"/foo", "a/foo", false, false},
    {"a/foo", "a/foo", false, true},
    {"a/foo", "b/a/foo", false, false},
    {"a/foo/", "a/foo", true, true},
    {"a/foo/", "a/foo", false, false},
    // `*` and `?` do not cross "/".
    {"*.o", "x.o", false, true},
    {"*.o", "a/b/x.o", false, true},
    {"*.o", ".o", false, true},
    {"*.o", "x.oo", false, false},
    {"doc/*.txt", "doc/a.txt", false, true},
    {"doc/*.txt", "doc/x/a.txt", false, false},
    {"a/*", "a/b", false, true},
    {"a/*", "a/b/c", false, false},
    {"a/*/c", "a/b/c", false, true},
    {"a/*/c", "a/b/d/c", false, false},
    {"*/b", "a/b", false, true},
    {"*/b", "x/a/b", false, false},
    {"a?c", "abc", false, true},
    {"a?c", "ac", false, false},
    {"a?c", "x/a/c", false, false},
    {"a/?", "a/b", false, true},
    {"?", "ab", false, false},
    {"a*", "a", false, true},
    {"*a*b*", "xaybz", false, true},
    {"*a*b*", "xbya", false, false},
    // Classes: ranges, negation with "!" or "^", "]" first, named sets.
    {"[abc]x", "bx", false, true},
    {"[abc]x", "dx", false, false},
    {"[a-c]x", "bx", false, true},
    {"[!a-c]x", "dx", false, true},
    {"[!a-c]x", "bx", false, false},
    {"[^a]", "b", false, true},
    {"[^a]", "a", false, false},
    {"[]]", "]", false, true},
    {"[]a]", "a", false, true},
    {"[!]]", "a", false, true},
    {"[!]]", "]", false, false},
    {"[a-]", "-", false, true},
    {"[[:digit:]]*", "1a", false, true},
    {"[[:digit:]]*", "a1", false, false},
    {"[[:upper:][:digit:]]", "Q", false, true},
    {"x[[:space:]]", "x\t", false, true},
    {"x[[:space:]]", "x\v", false, false},  // git's set of spaces holds no vertical tab
    {"[[:x]", ":", false, true},            // "[:" without ":]" is a plain "["
    {"[[:x]", "[", false, true},
    {"a/[!b]", "a/c", false, true},
    {"a[!b]c", "x/a/c", false, false},
    {"x[\xc3\xa4]", "x\xc3", false, true},  // a class counts bytes, not characters
    // `**` in its three forms.
    {"**/foo", "foo", false, true},
    {"**/foo", "a/b/foo", false, true},
    {"**/foo", "a/foo/x", false, false},
    {"**/a/b", "x/a/b", false, true},
    {"foo/**", "foo/x", false, true},
    {"foo/**", "foo/a/b", false, true},
    {"foo/**", "foo", true, false},
    {"a/**/b", "a/b", false, true},
    {"a/**/b", "a/x/b", false, true},
    {"a/**/b", "a/x/y/b", false, true},
    {"a/**/b", "ab", false, false},
    {"a/**/b", "a/xb", false, false},
    {"**", "a/b", false, true},
    {"a**b", "axxb", false, true},      // no slash: a name pattern, where `**` is just `*`
    {"x/a**b", "x/a/b", false, false},  // not standing alone between slashes: `*`
    {"x/a**b", "x/ab", false, true},
    // git compares the literal start of a tied pattern first and matches the rest on its own, where a
    // `**` that now stands first counts as if a slash were before it.
    {"foo**/bar", "foo/x/bar", false, true},
    {"foo**/bar", "fooabc/bar", false, true},
    {"foo**/bar", "foo/bar", false, true},
    // Backslash escapes.
    {"\\#x", "#x", false, true},
    {"\\!x", "!x", false, true},
    {"x\\ ", "x ", false, true},
    {"\\*", "*", false, true},
    {"\\*", "a", false, false},
    {"a\\/b", "a/b", false, true},
    {"\\a", "a", false, true},
    // A pattern that cannot be read matches nothing.
    {"a[", "a[", false, false},
    {"a[b", "ab", false, false},
    {"*[", "x[", false, false},
    {"x\\", "x\\", false, false},
    {"[[:foo:]]", "a", false, false},
};

}  // namespace dervo::testfaelle
