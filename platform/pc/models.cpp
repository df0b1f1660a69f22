/*
 * Hands out fixed machine models, and walks one shared table both to find a model by name and to
 * list the names.
 */
#include "platform/pc/models.h"

#include "platform/pc/known_models.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace platform {

using models::KnownModels;

const PcModel& fast_pc() { return models::kFast; }
const PcModel& xt_pc() { return models::kXt; }
const PcModel& at_pc() { return models::kAt; }

const PcModel* model_named(std::string_view name) {
  for (const PcModel* m : KnownModels::kModels) {
    const std::string_view known = m->name;
    // Only the caller's letters are lowered, so table names must be lower case: "XT" matches "xt".
    // The size check keeps std::equal inside `known`.
    if (name.size() == known.size() && std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return m;
    }
  }
  return nullptr;
}

const char* known_models() {
  // Built once, on the first call, and kept, so the returned pointer stays valid.
  static const std::string names = [] {
    std::string list;
    for (const PcModel* m : KnownModels::kModels) {
      if (!list.empty()) list += ", ";
      list += m->name;
    }
    return list;
  }();
  return names.c_str();
}

}  // namespace platform
