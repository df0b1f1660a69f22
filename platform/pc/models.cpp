/*
 * Turns a PC's name into its cost model. The lookup, the default and the list of names in the
 * error message all draw on one table, KnownModels::kModels, so an entry added there is found and
 * listed without a change here.
 */
#include "platform/pc/models.h"

#include "platform/pc/known_models.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

using models::KnownModels;

const PcModel& fast_pc() { return models::kFast; }
const PcModel& xt_pc() { return models::kXt; }
const PcModel& at_pc() { return models::kAt; }

const PcModel* model_named(std::string_view name) {
  for (const PcModel* m : KnownModels::kModels) {
    const std::string_view known = m->name;
    // Equal sizes are checked first, so std::equal can't run past the end of `known`. Only the
    // caller's letter is lowered: "XT" finds "xt", but a table name with a capital would never
    // match.
    if (name.size() == known.size() && std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return m;
    }
  }
  return nullptr;
}

const char* known_models() {
  // Built on the first call and kept, so the returned pointer stays valid.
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

const PcModel& model_from_environment(const char* program) {
  const char* const name = std::getenv("TAPESCAN_PC");
  if (!name || !*name) return *KnownModels::kModels[0];  // set but empty: as not set
  const PcModel* const model = model_named(name);
  if (!model) {
    std::fprintf(stderr, "%s: TAPESCAN_PC=%s names no PC; the known ones are %s\n", program, name, known_models());
    std::fflush(stderr);
    std::exit(1);
  }
  std::fprintf(stderr, "%s: playing on the %s (%s)\n", program, model->name, model->description);
  std::fflush(stderr);
  return *model;
}

}  // namespace platform
