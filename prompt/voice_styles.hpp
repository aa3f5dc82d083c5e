#pragma once
// What this program and the service's prompt assembly agree on when a
// transcript is cleaned up: the built-in voice styles with their rule lines,
// the rule that gives a target application its style, the fallback from a
// stored variant id, the dictionary terms that go with a request, and the
// clean-up baseline. Nothing here knows the application framework.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::prompt {

struct StyleVariant {
  std::string_view id;
  std::string_view rule_de;
  std::string_view rule_en;
};

struct StyleGroup {
  std::string_view id;
  std::span<const std::string_view> apps;
  std::span<const StyleVariant> variants;
  std::string_view default_variant;
};

// mail, chat, editor: classification tries them, and their fragments, in
// this order.
extern const std::array<StyleGroup, 3> VOICE_STYLES;

// Exact lookup by id; none for any other text.
const StyleGroup* find_style(std::string_view id);

// The group whose application fragment occurs in the name (both trimmed and
// fully lower-cased); none for an empty name or no match.
const StyleGroup* style_for_app(std::string_view app_name);

// The group's variant with exactly this id, else its default variant.
const StyleVariant& resolve_variant_id(const StyleGroup& group, std::string_view variant_id);

// Characters (Unicode scalar values) of the whole term list, with 2 for the
// separator before every term after the first.
inline constexpr std::size_t kTermBudget = 600;

// The words trimmed, blanks dropped, in the given order, cut before the
// first word that would overrun the budget (the first word always stays).
std::vector<std::string> term_list(const std::vector<std::string>& words);

// The tier a dictation is cleaned up at once post-processing is on.
enum class PostProcessBaseline { leicht, stark };
std::string_view label(PostProcessBaseline baseline);
std::optional<PostProcessBaseline> parse_baseline(std::string_view text);

}  // namespace parlavo::prompt
