/*
 * Turns the text signature on a docstring's first line into an ordered parameter list, then binds
 * each fast call's arguments against it. A Signature is built once; `bind` clears the caller's
 * slots, fills them by position and then by keyword name, and finally reports required parameters
 * still empty. The free functions build TypeErrors that name the parameter and read single
 * optional arguments, where a null slot means "not given".
 */
#include "util/args.hpp"

#include "error.hpp"
#include "util/convert.hpp"
#include "util/fmt.hpp"

namespace qel::py {

using util::fmt::format;

namespace {

// Message templates whose "{}" holes `format` fills in order, e.g. "compact() takes 1 positional
// arguments but 2 were given".
constexpr const char* TOO_MANY_POSITIONAL = "{} takes {} positional arguments but {} {} given";
constexpr const char* TOO_MANY_POSITIONAL_RANGE = "{} takes from {} to {} positional arguments but {} {} given";
constexpr const char* MULTIPLE_VALUES = "{} got multiple values for argument '{}'";
constexpr const char* UNEXPECTED_KEYWORD = "{} got an unexpected keyword argument '{}'";
constexpr const char* MISSING_REQUIRED = "{} missing {} required {} {}: ";
constexpr const char* CANNOT_CONVERT = "argument '{}': '{}' object cannot be converted to '{}'";

// Strips only spaces, so a tab inside the signature stays part of a name.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // For three names, "'a', 'b', and 'c'": each later name gets "," and then " and " for the
      // last. For two, "'a' and 'b'" has no comma.
      if (names.size() > 2) out += ",";
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

}  // namespace

// `open` is the first '(' and `close` the last ')' of the first line. For "compact(array, *,
// dtype=None)", `fname` is "compact" and `display_` is "compact()".
Signature::Signature(std::string_view doc, std::string_view class_name) {
  std::string_view line = doc.substr(0, doc.find('\n'));
  size_t open = line.find('(');
  size_t close = line.rfind(')');
  QEL_ASSERT(open != std::string_view::npos && close != std::string_view::npos && open < close);
  std::string_view fname = line.substr(0, open);
  display_ = class_name.empty() ? format("{}()", fname) : format("{}.{}()", class_name, fname);

  std::string_view list = line.substr(open + 1, close - open - 1);
  bool keyword_only = false;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    // Once no comma remains, the list becomes empty and the loop ends after this item.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    // Empty items, such as one after a trailing comma, and the receiver markers take no slot.
    if (item.empty() || item == "$self" || item == "$module") continue;
    // Every item after "*" is keyword-only, so positional parameters always come first in
    // `params_`.
    if (item == "*") {
      keyword_only = true;
      continue;
    }
    size_t eq = item.find('=');
    // The name is the text before '=', and an item with no '=' is required: "dtype=None" gives
    // name "dtype", not required.
    Param p{std::string(trim(item.substr(0, eq))), eq == std::string_view::npos, keyword_only};
    if (!keyword_only) {
      ++n_positional_;
      // This holds the 1-based position of the last required positional parameter. "(array,
      // axis=None)" gives 2 positional and 1 required.
      if (p.required) n_required_positional_ = n_positional_;
    }
    params_.push_back(std::move(p));
  }
}

PyStatus Signature::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         std::span<PyObject*> out) const {
  QEL_ASSERT(out.size() == params_.size());
  // Null marks "not given", which the duplicate and missing checks below rely on.
  for (auto& slot : out) slot = nullptr;

  size_t given = static_cast<size_t>(nargs);
  // With 1 required of 2 positional and 3 given, the message is "f() takes from 1 to 2 positional
  // arguments but 3 were given".
  if (given > n_positional_) {
    const char* verb = given == 1 ? "was" : "were";
    if (n_required_positional_ == n_positional_) {
      return type_error(format(TOO_MANY_POSITIONAL, display_, n_positional_, given, verb));
    }
    return type_error(
        format(TOO_MANY_POSITIONAL_RANGE, display_, n_required_positional_, n_positional_, given, verb));
  }
  // Positional parameters lead `params_`, so argument i lands in slot i.
  for (size_t i = 0; i < given; ++i) out[i] = args[i];

  // Keyword values follow the positional ones in `args`, so the value for key k is at `args[nargs
  // + k]`.
  Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &len);
    if (utf8 == nullptr) return fetched();
    std::string_view key_text(utf8, static_cast<size_t>(len));
    size_t i = 0;
    while (i < params_.size() && params_[i].name != key_text) ++i;
    if (i == params_.size()) return type_error(format(UNEXPECTED_KEYWORD, display_, key_text));
    // This also catches a keyword that repeats a parameter already filled by position.
    if (out[i] != nullptr) return type_error(format(MULTIPLE_VALUES, display_, key_text));
    out[i] = args[nargs + k];
  }

  // Missing positional parameters are reported before keyword-only ones, and only the first group
  // that is short is reported. For example: "f() missing 2 required positional arguments: 'a' and
  // 'b'".
  for (bool keyword_only : {false, true}) {
    std::vector<std::string_view> missing;
    for (size_t i = 0; i < params_.size(); ++i) {
      const Param& p = params_[i];
      if (p.keyword_only == keyword_only && p.required && out[i] == nullptr) missing.push_back(p.name);
    }
    if (!missing.empty()) {
      std::string msg = format(MISSING_REQUIRED, display_, missing.size(), keyword_only ? "keyword" : "positional",
                               missing.size() == 1 ? "argument" : "arguments");
      return type_error(msg + quoted_list(missing));
    }
  }
  // On success `out` holds borrowed references, or null for each optional parameter not given.
  return {};
}

PyError while_processing(PyError&& error, std::string_view param) {
  return std::move(error).with_note(format("while processing '{}'", param));
}

PyError argument_error(PyObject* type, std::string_view param, PyObject* given, std::string_view expected) {
  return PyError(type, format(CANNOT_CONVERT, param, type_name(given), expected));
}

PyError argument_type_error(std::string_view param, PyObject* given, std::string_view expected) {
  return argument_error(PyExc_TypeError, param, given, expected);
}

// An absent flag reads as false; anything `to_bool_flag` refuses becomes the parameter-named
// TypeError.
PyResult<bool> flag_argument(PyObject* obj, std::string_view param) {
  if (obj == nullptr) return false;
  auto flag = to_bool_flag(obj);
  if (!flag) return std::unexpected(argument_type_error(param, obj, "PyBool"));
  return *flag;
}

PyResult<double> float_argument(PyObject* obj, std::string_view param, double absent) {
  if (obj == nullptr) return absent;
  // Accepts floats and anything with __index__. An integer too large for a double makes
  // PyFloat_AsDouble fail, and that error is returned.
  if (!PyFloat_Check(obj) && !PyIndex_Check(obj)) return std::unexpected(argument_type_error(param, obj, "PyFloat"));
  const double v = PyFloat_AsDouble(obj);
  // -1.0 is also a valid value, so only a pending error marks failure.
  if (v == -1.0 && PyErr_Occurred()) return fetched();
  return v;
}

}  // namespace qel::py
