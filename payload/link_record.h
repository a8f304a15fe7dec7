// Symbolic links in a payload (ours): how a link record's name field carries the link's name and
// its target, and the rule that keeps an extracted link inside its destination.
//
// The name field of a link record (encrypted like any name):
//
//   link name   UTF-8, "/" between components, relative to the destination
//   0xFF        one byte that well-formed UTF-8 never holds, so the first one splits the field
//   target      the link's contents as the system gives them (readlink), UTF-8
//
// The containment rule, which the packager applies before it stores a link and the extractor
// before it creates one. A link is kept only when
//   - its name is an entry name the extractor accepts (isContainedEntryName) made of non-empty
//     components other than "." and "..";
//   - its target is relative, not empty, holds no "\" (Windows reads it as a separator, and a
//     component such as "a\.." is one name here but two there), and, taken component by
//     component from the link's folder, never climbs above the destination with "..";
//   - no folder that its name or its target passes through is a link: ".." after a link would
//     be resolved from the link's target, not from where the link stands, so the lexical
//     reading above would no longer be what the system does. (The extractor checks this
//     against every link of the payload and against what is on disk; see PendingLinks.)
// The last component of a target may itself be a link (a chain): that link is held to the same
// rule, so every step of the chain stays inside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx {

constexpr char kLinkFieldSeparator = '\xFF';

// The name field of a link record: `name`, 0xFF, `target`.
std::string joinLinkField(std::string_view name, std::string_view target);

// Splits a link record's name field at its first 0xFF into *name and *target. False when there
// is none, or when the name or the target would be empty.
bool splitLinkField(std::string_view field, std::string* name, std::string* target);

// True when `name` is a link name the rule accepts (see above).
bool isContainedLinkName(std::string_view name);

// The target of the link `name` taken from the link's folder: *resolved receives the path it
// names from the destination, its components joined by "/" ("" for the destination itself).
// *traversed (may be null) receives every folder the resolution passes through, as paths from
// the destination: the folders of the link's name, then each place the target enters on its
// way, also one it leaves again with ".." ("a/b/../c" from the top passes through "a" and
// "a/b"); these are what must not be links. False (the outputs unspecified) when `name` is not
// a contained link name, or the target is empty, absolute, holds "\" or NUL, or climbs above
// the destination.
bool resolveLinkTarget(std::string_view name, std::string_view target, std::string* resolved,
                       std::vector<std::string>* traversed = nullptr);

}  // namespace qx
