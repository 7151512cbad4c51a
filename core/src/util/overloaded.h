// A visitor made of several lambdas, for std::visit over the record variants.
#pragma once

namespace quillon {

template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace quillon
