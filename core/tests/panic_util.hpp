// Test helper: the message of the panic a call raises.
#pragma once

#include <string>
#include <utility>

#include "error.hpp"

namespace qel::testing {

// The panic message, or "<no panic>" when the call returns normally.
template <typename F>
std::string panic_message(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const error::Panic& p) {
    return p.message();
  }
  return "<no panic>";
}

}  // namespace qel::testing
