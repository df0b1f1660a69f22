// Named errors and the routine trace behind the unhandled-error report.
//
// Every failure of tapescan is an exception derived from rt::Error. Errors that a
// module declares carry their qualified name ("DOS_IO.NAME_ERROR"); the predefined
// errors (CONSTRAINT_ERROR, NUMERIC_ERROR, STORAGE_ERROR, PROGRAM_ERROR) carry a
// detail line. When an error is constructed it takes a snapshot of the active
// routines and their current source lines, so that the report can be written after
// the stack has unwound.
//
// Each routine of the system opens with ROUTINE("MODULE.NAME") and marks every
// statement that may raise or calls another routine with AT:
//
//     void OPEN(FILE_TYPE& file, std::string_view name) {
//       ROUTINE("DOS_IO.OPEN");
//       AT if (file.OPENED) RAISE(USE_ERROR);
//       AT auto r = platform::dos().open(...);
//     }
//
// ROUTINE pushes a frame (two stores), AT stores one integer: the bookkeeping is
// a handful of instructions per call.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace rt {

// One active routine: its qualified name and the line it is executing.
struct Frame {
  const char* name;
  int line;
  Frame* outer;
};

// The innermost active routine, or null when none is active: one for each thread (the
// machine's segments play on threads of their own).
inline thread_local Frame* innermost = nullptr;

class Routine {
 public:
  Routine(const char* name, int line) noexcept : frame_{name, line, innermost} { innermost = &frame_; }
  ~Routine() { innermost = frame_.outer; }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  void at(int line) noexcept { frame_.line = line; }

 private:
  Frame frame_;
};

// Where an error was raised: the routines from the innermost outward.
struct Trace {
  static constexpr int kMaxDepth = 64;
  struct Place {
    const char* name;
    int line;
  };
  Place places[kMaxDepth];
  int depth = 0;       // number of places recorded
  int no_routine_line = 0;  // line recorded when no routine was active

  static Trace capture() noexcept;
};

// Base of every error of the system.
class Error : public std::exception {
 public:
  Error() noexcept : trace_(Trace::capture()) {}
  // Qualified name of a declared error, or the name of a predefined one.
  virtual const char* name() const noexcept = 0;
  // True for CONSTRAINT_ERROR, NUMERIC_ERROR, STORAGE_ERROR and PROGRAM_ERROR.
  virtual bool predefined() const noexcept { return false; }
  // The detail line of a predefined error (without its line end).
  virtual std::string detail() const { return {}; }
  const char* what() const noexcept override { return name(); }
  const Trace& trace() const noexcept { return trace_; }

 private:
  Trace trace_;
};

// Base of the errors that modules declare.
class UserError : public Error {};

}  // namespace rt

// Declares a module's named error: DECLARE_ERROR(NAME_ERROR, "DOS_IO.NAME_ERROR").
#define DECLARE_ERROR(Type, Qualified)                                  \
  struct Type : ::rt::UserError {                                       \
    const char* name() const noexcept override { return Qualified; }   \
  }

// The predefined errors.
class CONSTRAINT_ERROR : public rt::Error {
 public:
  // A value outside its declared range or an index outside its array; for a field
  // read from a record of the wrong kind, the position of the kind that was found.
  explicit CONSTRAINT_ERROR(long long value) noexcept : value_(value) {}
  const char* name() const noexcept override { return "CONSTRAINT_ERROR"; }
  bool predefined() const noexcept override { return true; }
  std::string detail() const override;
  long long value() const noexcept { return value_; }

 private:
  long long value_;
};

class NUMERIC_ERROR : public rt::Error {
 public:
  const char* name() const noexcept override { return "NUMERIC_ERROR"; }
  bool predefined() const noexcept override { return true; }
  std::string detail() const override;
};

class STORAGE_ERROR : public rt::Error {
 public:
  const char* name() const noexcept override { return "STORAGE_ERROR"; }
  bool predefined() const noexcept override { return true; }
  std::string detail() const override;
};

class PROGRAM_ERROR : public rt::Error {
 public:
  const char* name() const noexcept override { return "PROGRAM_ERROR"; }
  bool predefined() const noexcept override { return true; }
  std::string detail() const override;
};

namespace rt {
// Records the line of a statement outside any routine (start-up code).
inline int outer_line = 0;
inline void at_line(int line) noexcept {
  if (innermost) innermost->line = line;
  else outer_line = line;
}

// The text of the unhandled-error report for an error, every line ended by CR LF.
std::string report_text(const Error& e);
// The report for an exception that is no error of the system.
std::string report_text_unknown(const Trace& where);
// The image of an integer: a blank or "-", then the digits.
std::string image(long long v);
}  // namespace rt

#define ROUTINE(Qualified) ::rt::Routine rt_routine_(Qualified, __LINE__)
#define AT rt_routine_.at(__LINE__);
#define RAISE(Type, ...)                \
  do {                                  \
    ::rt::at_line(__LINE__);            \
    throw Type{__VA_ARGS__};            \
  } while (0)
