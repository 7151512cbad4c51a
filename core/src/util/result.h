// A value or an error, the way every fallible operation of the program answers: `Result<T>` when
// there is a value, `Status` when there is none. Errors are values: nothing throws across an
// interface. Both are [[nodiscard]]; an error passes up one level with `QUILLON_TRY`:
//
//   Status save(...) {
//     QUILLON_TRY(open_file(...));                 // returns the error of a Result or a Status
//     QUILLON_TRY_ASSIGN(std::string text, read(...));  // declares `text` from a Result's value
//     return ok_status();
//   }
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillon {

template <typename E>
struct Err {
  E error;
};

template <typename E>
Err<std::decay_t<E>> make_error(E&& error) {
  return Err<std::decay_t<E>>{std::forward<E>(error)};
}

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Result(Err<F> err) : state_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { assert(!ok()); return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Success, or an error text.
class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  template <typename F>
  Status(Err<F> err) : error_(std::string(std::move(err.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(!ok()); return *error_; }

 private:
  std::optional<std::string> error_;
};

inline Status ok_status() { return Status(); }

}  // namespace quillon

// Evaluates `expr` (a Result or a Status) once; on error, returns that error from the calling function.
#define QUILLON_TRY(expr)                                                        \
  do {                                                                           \
    if (auto&& quillon_try_ = (expr); !quillon_try_)                              \
      return ::quillon::make_error(quillon_try_.error());                        \
  } while (false)

#define QUILLON_TRY_CONCAT_INNER(a, b) a##b
#define QUILLON_TRY_CONCAT(a, b) QUILLON_TRY_CONCAT_INNER(a, b)
// Evaluates the Result `expr` once; on error, returns that error from the calling function, else
// initialises `declaration` (for example `std::string text` or an existing variable) with its value.
#define QUILLON_TRY_ASSIGN(declaration, expr) \
  QUILLON_TRY_ASSIGN_IMPL(QUILLON_TRY_CONCAT(quillon_try_result_, __LINE__), declaration, expr)
#define QUILLON_TRY_ASSIGN_IMPL(result, declaration, expr)          \
  auto result = (expr);                                              \
  if (!result) return ::quillon::make_error(result.error());         \
  declaration = std::move(result).value()
