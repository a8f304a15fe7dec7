/*
 * Builds and splits a link record's name field and applies the containment rule purely on the text
 * of paths. componentsOf splits at "/", keeping empty parts, and isContainedLinkName screens the
 * link's name. resolveLinkTarget treats the path as a stack: it starts from the link's folder,
 * applies the target's components in order, and records the folders it enters.
 */
#include "payload/link_record.h"

#include "payload/entry_extractor.h"

namespace qx {
namespace {

// The components of `path` split at "/", empty ones included.
std::vector<std::string_view> componentsOf(std::string_view path) {
  // For example, "a//b/" gives "a", "", "b", "", and "" gives one empty component.
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    // With no slash left, npos as the length takes the rest of the path.
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace

std::string joinLinkField(std::string_view name, std::string_view target) {
  std::string field(name);
  field += kLinkFieldSeparator;
  field += target;
  return field;
}

bool splitLinkField(std::string_view field, std::string* name, std::string* target) {
  const size_t at = field.find(kLinkFieldSeparator);
  // A separator at 0 would leave an empty name; one in the last position would leave an empty
  // target.
  if (at == std::string_view::npos || at == 0 || at + 1 == field.size()) return false;
  name->assign(field.substr(0, at));
  target->assign(field.substr(at + 1));
  return true;
}

bool isContainedLinkName(std::string_view name) {
  // NUL is tested before the c_str conversion, because the entry check would see the text only up
  // to the first NUL.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (!isContainedEntryName(std::string(name).c_str())) return false;
  for (std::string_view part : componentsOf(name)) {
    // An empty part rejects "a//b" and a trailing "/".
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool resolveLinkTarget(std::string_view name, std::string_view target, std::string* resolved,
                       std::vector<std::string>* traversed) {
  if (!isContainedLinkName(name) || target.empty() || target[0] == '/' ||
      target.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return false;
  }
  std::vector<std::string_view> path;
  const auto joined = [&path]() {
    std::string text;
    for (std::string_view part : path) {
      if (!text.empty()) text += '/';
      text += part;
    }
    return text;
  };
  if (traversed) traversed->clear();
  // Start in the link's folder: its name without the last component.
  std::vector<std::string_view> folders = componentsOf(name);
  // A contained name has at least one component, so this is safe; "lib/libz.so" leaves "lib".
  folders.pop_back();
  for (std::string_view part : folders) {
    path.push_back(part);
    if (traversed) traversed->push_back(joined());
  }
  std::vector<std::string_view> steps;
  for (std::string_view part : componentsOf(target)) {
    // Empty and "." parts change nothing, so "../../c/./d/" becomes "..", "..", "c", "d".
    if (!part.empty() && part != ".") steps.push_back(part);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == "..") {
      // A ".." with an empty stack would climb above the destination.
      if (path.empty()) return false;  // above the destination
      path.pop_back();
      continue;
    }
    path.push_back(steps[i]);
    // The last step is the target itself and not a folder passed through: "x/../y" records only
    // "x".
    if (traversed && i + 1 < steps.size()) traversed->push_back(joined());
  }
  *resolved = joined();
  return true;
}

}  // namespace qx
