#include "platform/pc/models.h"

#include "platform/pc/known_models.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

using models::kAt;
using models::kFast;
using models::kXt;

const PcModel& fast_pc() { return kFast; }
const PcModel& xt_pc() { return kXt; }
const PcModel& at_pc() { return kAt; }

const PcModel* model_named(std::string_view name) {
  for (const PcModel* m : {&kFast, &kXt, &kAt}) {
    if (name == m->name) return m;
  }
  return nullptr;
}

const char* known_models() { return "fast, xt, at"; }

const PcModel& model_from_environment(const char* program) {
  const char* const name = std::getenv("TAPESCAN_PC");
  if (!name) return kFast;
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
