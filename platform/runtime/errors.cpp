/*
 * Turns the routine trace held by an error into the lines of the unhandled-error report. The trace
 * is copied from the live frame chain while the error is constructed; the report functions later
 * read only that copy, so they work after the frames are popped. Both finish through
 * append_places.
 */
#include "platform/runtime/errors.h"

namespace rt {

Trace Trace::capture() noexcept {
  Trace t;
  // A chain deeper than kMaxDepth keeps its innermost places; the outermost callers are left out
  // of the report.
  for (Frame* f = innermost; f && t.depth < kMaxDepth; f = f->outer) {
    t.places[t.depth++] = {f->name, f->line};
  }
  t.no_routine_line = outer_line;
  return t;
}

std::string image(long long v) {
  std::string s = v < 0 ? "-" : " ";
  // Negating in unsigned arithmetic avoids overflow for the most negative value, whose magnitude
  // 9223372036854775808 does not fit a long long.
  unsigned long long m = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  s += std::to_string(m);
  return s;
}

namespace {
void append_places(std::string& out, const Trace& t) {
  if (t.depth == 0) {
    out += "On Line Number" + image(t.no_routine_line) + " In *uninitializable task or main program*\r\n";
    return;
  }
  out += "On Line Number" + image(t.places[0].line) + " In " + t.places[0].name + "\r\n";
  for (int i = 1; i < t.depth; ++i) {
    out += "Called from line number" + image(t.places[i].line) + " In " + t.places[i].name + "\r\n";
  }
}
}  // namespace

std::string report_text(const Error& e) {
  std::string out;
  if (e.predefined()) {
    out += std::string("** Unhandled ") + e.name() + "\r\n";
    out += e.detail() + "\r\n";
  } else {
    const char* n = e.name();
    out += std::string("** Unhandled User Exception - ") + (n && *n ? n : "Unknown Generic Exception") + "\r\n";
  }
  append_places(out, e.trace());
  return out;
}

std::string report_text_unknown(const Trace& where) {
  std::string out = "** Unhandled User Exception - Unknown Generic Exception\r\n";
  append_places(out, where);
  return out;
}

}  // namespace rt

std::string CONSTRAINT_ERROR::detail() const {
  return "   Index or Subtype out of bounds - Pos of Error Value =" + rt::image(value_);
}
std::string NUMERIC_ERROR::detail() const { return "   Numeric overflow or divide by zero"; }
std::string STORAGE_ERROR::detail() const { return "   Heap Overflow"; }
std::string PROGRAM_ERROR::detail() const { return "   Program Error"; }
