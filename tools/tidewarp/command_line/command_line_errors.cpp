#include "command_line_errors.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace tidewarp {
namespace {

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The command being parsed: the subcommand named on the command line, else the tool.
const CLI::App& Command(const CLI::App& app) {
  const std::vector<const CLI::App*> named = app.get_subcommands({});
  for (const CLI::App* sub : named) {
    if (sub->parsed()) return *sub;
  }
  return app;
}

// The option of `command` named `name` (such as --region or INPUT), or null.
const CLI::Option* OptionNamed(const CLI::App& command, const std::string& name) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_name() == name) return option;
    for (const std::string& n : option->get_lnames()) {
      if ("--" + n == name) return option;
    }
    for (const std::string& n : option->get_snames()) {
      if ("-" + n == name) return option;
    }
  }
  return nullptr;
}

std::vector<std::string> LongOptions(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
  }
  return names;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// A value as a number or not: "1.5" for a count is not whole, "abc" is not a number.
bool IsNumber(const std::string& text) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// What an option takes, as its help shows it: "PX", "L,T,R,B".
std::string Takes(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  return type.empty() ? std::string("a value") : type;
}

std::string Extras(const CLI::App& command) {
  const std::vector<std::string> extras = command.remaining(false);
  // An unknown option first: its value, if it had one, is among the extras too.
  for (const std::string& extra : extras) {
    if (extra.size() < 2 || extra[0] != '-' || IsNumber(extra)) continue;
    const std::string name = extra.substr(0, extra.find('='));
    std::string text = "unknown option '" + name + "'";
    const std::string nearest = NearestName(name, LongOptions(command));
    if (!nearest.empty()) text += "; did you mean '" + nearest + "'?";
    return text;
  }
  if (extras.empty()) return "an argument was not expected";
  const std::string what = command.get_name() == "render" ? "one INPUT"
                           : command.get_name() == "info" ? "at most one FILE"
                                                          : "no file";
  return "unexpected argument '" + extras.front() +
         "': " + (command.get_name().empty() ? std::string("tidewarp") : command.get_name()) +
         " takes " + what +
         (extras.size() > 1 ? " (and " + std::to_string(extras.size() - 1) + " more)" : "") +
         (command.get_name() == "render"
              ? "; every other value follows its option, such as --offset 10,0"
              : "");
}

}  // namespace

std::string NearestName(const std::string& typed, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_distance = 0;
  std::vector<std::string> starting;
  for (const std::string& candidate : candidates) {
    const size_t d = EditDistance(typed, candidate);
    if (best.empty() || d < best_distance) {
      best = candidate;
      best_distance = d;
    }
    if (typed.size() > 3 && StartsWith(candidate, typed)) starting.push_back(candidate);
  }
  const size_t letters =
      typed.size() - std::min<size_t>(typed.find_first_not_of('-'), typed.size());
  if (!best.empty() && best_distance > 0 && best_distance <= std::max<size_t>(1, letters / 3)) {
    return best;
  }
  return starting.size() == 1 ? starting.front() : std::string();
}

std::string CommandLineErrorText(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App& command = Command(app);
  std::string message = error.what();
  if (!message.empty() && message.back() == '\n') message.pop_back();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) return Extras(command);

  // "NAME: detail", as CLI11 writes most of its messages.
  const size_t colon = message.find(": ");
  const std::string name = colon == std::string::npos ? std::string() : message.substr(0, colon);
  const CLI::Option* option = OptionNamed(command, name);
  const std::string detail = colon == std::string::npos ? message : message.substr(colon + 2);

  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && option != nullptr) {
    const int count = option->get_items_expected_max();
    if (option->get_items_expected_min() == count) {
      return name + " needs " +
             (count == 1 ? std::string("a value, ") : std::to_string(count) + " values, ") +
             Takes(*option);
    }
    return name + " takes " + std::to_string(option->get_items_expected_min()) + " to " +
           std::to_string(count) + " values, " + Takes(*option);
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    // "Could not convert: --distance = abc"
    const std::string prefix = "Could not convert: ";
    const size_t equals = message.find(" = ");
    if (StartsWith(message, prefix) && equals != std::string::npos) {
      const std::string option_name = message.substr(prefix.size(), equals - prefix.size());
      const std::string value = message.substr(equals + 3);
      const bool digits =
          !value.empty() &&
          value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) == std::string::npos &&
          value != "-";
      if (digits) return option_name + " " + value + " is beyond the numbers it takes";
      return option_name + " '" + value + "' is not " +
             (IsNumber(value) ? "a whole number" : "a number");
    }
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr && option != nullptr) {
    // "Value 99 not in range 0 to 32", "12 not in {8,16,32,auto}"
    const std::string range = " not in range ";
    const size_t in_range = detail.find(range);
    if (StartsWith(detail, "Value ") && in_range != std::string::npos) {
      // Every ranged option of the tool is a whole number.
      const std::string value = detail.substr(6, in_range - 6);
      const bool whole = value.find_first_not_of("-0123456789") == std::string::npos;
      return name + " " + value + (whole ? " is outside its range, " : " is not a whole number, ") +
             detail.substr(in_range + range.size());
    }
    const size_t in_set = detail.find(" not in {");
    if (in_set != std::string::npos && detail.back() == '}') {
      std::string choices = detail.substr(in_set + 9, detail.size() - in_set - 10);
      std::string listed;
      for (const char c : choices) listed += c == ',' ? std::string(", ") : std::string(1, c);
      return name + " '" + detail.substr(0, in_set) + "' is not one of " + listed;
    }
    return name + " " + detail;
  }
  return message;
}

}  // namespace tidewarp
